// kestrel --find PATTERN and --history: every entry of the current archives and of every
// kept night whose DOS name or path matches, oldest night first and the
// current state last, so that the last night a file was good shows at a
// glance: a line whose CRC-32 differs from the night before is marked; and
// the kept nights themselves.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dos_file.h"
#include "look_back.h"
#include "runner.h"

namespace {

// A pattern with a backslash names a path ("C:\BBS\USERS.DAT", "BBS\*.DAT":
// its last name may hold wildcards, the folders are matched as written,
// with or without the drive); one without names a file in any folder.
bool isMatch(const std::string& dosPath, const std::string& pattern) {
  std::size_t cut = dosPath.rfind('\\');
  std::string name = cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
  std::size_t patternCut = pattern.rfind('\\');
  if (patternCut == std::string::npos) return matchesPattern(name, pattern);
  if (!matchesPattern(name, pattern.substr(patternCut + 1))) return false;
  std::string folder = cut == std::string::npos ? "" : lowerCase(dosPath.substr(0, cut));
  std::string wanted = lowerCase(pattern.substr(0, patternCut));
  if (folder == wanted) return true;
  // Without its drive: "BBS\USERS.DAT" for "C:\BBS\USERS.DAT".
  std::size_t root = folder.find(":\\");
  return root != std::string::npos && folder.substr(root + 2) == wanted;
}

std::string timeText(std::uint32_t dosTime) {
  unsigned date = dosTime >> 16, time = dosTime & 0xFFFF;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

}  // namespace

int findStored(const std::string& pattern) {
  if (int code = readConfigToLookBack()) return code;
  std::vector<std::string> generations = generationNames();
  generations.push_back("current");
  std::map<std::string, std::uint32_t> lastCrc;  // lower-case DOS path -> the CRC the night before had
  int found = 0, unreadable = 0;
  std::printf("%-12s  %-12s  %-40s  %10s  %-19s  %s\n", "Night", "Archive", "DOS path", "Size", "Time", "CRC-32");
  for (const std::string& generation : generations) {
    std::vector<StoredArchive> archives;
    if (int code = storedArchives(generation, archives)) return code;
    for (const StoredArchive& stored : archives) {
      OpenedArchive archive;
      archive.stored = stored;
      openArchive(archive);
      if (!archive.isSound) {
        lookBackProblem(whyNotSound(archive));
        ++unreadable;
        closeArchive(archive);
        continue;
      }
      std::string archiveName = stored.shownPath.substr(stored.shownPath.rfind('\\') + 1);
      for (const ZipEntry& e : archive.directory.entries) {
        std::string dosPath = entryDosPath(e, stored.areaDir);
        if (!isMatch(dosPath, pattern)) continue;
        ++found;
        std::string key = lowerCase(dosPath);
        auto before = lastCrc.find(key);
        bool isChanged = before != lastCrc.end() && before->second != e.crc32;
        lastCrc[key] = e.crc32;
        std::printf("%-12s  %-12s  %-40s  %10llu  %-19s  %08X%s\n", generation.c_str(), archiveName.c_str(),
                    caretShown(dosPath).c_str(), (unsigned long long)e.uncompressedSize, timeText(e.dosTime).c_str(),
                    e.crc32, isChanged ? "  * changed" : "");
      }
      closeArchive(archive);
    }
  }
  if (found == 0) {
    lookBackProblem("nothing matches " + caretShown(pattern) + " in the current archives or any kept night");
    return unreadable > 0 ? int(exitDamageFound) : int(exitNothingMatched);
  }
  return unreadable > 0 ? int(exitDamageFound) : int(exitAllGood);
}

int listHistory() {
  if (int code = readConfigToLookBack()) return code;
  for (const std::string& line : historyListLines()) lookBackLine(caretShown(line));
  return exitAllGood;
}
