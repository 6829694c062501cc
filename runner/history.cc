// History: every night kept. At the end of a run the backup directory's
// folder HISTORY gets a generation, B:\HISTORY\20270104.001 (the run's local
// start date and its number that day, 8.3 so that the board's DOS side reads
// it too): another name of each archive the run's archiver commands named,
// a copy of the log and the MANIFEST that says what the night was. Archives
// are never written in place (an update builds a new file and renames it
// over the old one), so a hard link to tonight's archive stays tonight's
// archive for good, and a night costs a directory entry per archive that did
// not change.
//
// A generation is built under a hidden name (.kestrel-new-XXXXXX, the only
// name in HISTORY that is not a generation and is touched), flushed and
// renamed into place, so a half-made one never looks like one. Then the
// rules of KESTREL_KEEP decide which generations stay. Nothing in HISTORY
// that is not a generation (a folder named as one, holding a MANIFEST) is
// ever touched, and no link in it is followed: a generation is taken apart
// name by name, never through a link or into a folder.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "host.h"
#include "keep_rules.h"
#include "pkzip_choose.h"
#include "program_info.h"
#include "runner.h"
#include "zip_read.h"

namespace {

constexpr const char* keepVariable = "KESTREL_KEEP";
constexpr const char* historyFolderName = "HISTORY";
constexpr const char* manifestName = "MANIFEST";
constexpr const char* pinName = "KEEP";
constexpr const char* newPrefix = ".kestrel-new-";
constexpr int mostPerDay = 999;
// A manifest is a few lines an archive; one larger is not ours.
constexpr long long manifestLimit = 1 << 20;

struct History {
  bool isOn = false;
  KeepRules rules;
  long long startTime = 0;
  std::set<std::string> commandsSeen;       // current directory + command line, each looked at once
  std::vector<std::string> archives;        // host paths, in the order the commands named them
  bool isArchiveLeftOut = false;             // tonight's generation lacks one of them
};
History history;

// One generation as HISTORY holds it.
struct KeptNight {
  std::string name;       // "20270104.001"
  std::string hostPath;
  GenerationFacts facts;
  long long startTime = 0;
};

std::string twoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// "2027-01-04 02:00:03 +0100": the local time, and the zone it was read in.
std::string localTimeText(long long seconds) {
  HostLocalTime t = hostLocalTimeOf(seconds);
  long offset = t.utcOffsetSeconds;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + " " + twoDigits(t.hour) +
         ":" + twoDigits(t.minute) + ":" + twoDigits(t.second) + " " + sign + twoDigits(int(offset / 3600)) +
         twoDigits(int(offset / 60 % 60));
}

// A folder or file named as the runner names it everywhere: "B:\HISTORY
// (/srv/b/HISTORY)", the host path alone outside the drives.
std::string named(const std::string& hostPath) { return caretShown(namedByHost(hostPath)); }

// One line of the closing report: "kestrel: B:\HISTORY\X (HOST): OPERATION: REASON".
void sayFailure(const std::string& hostPath, const std::string& operation, const std::string& reason) {
  noteReportLine(named(hostPath) + ": " + operation + ": " + reason);
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "20270104.001": eight digits, a dot, three.
bool isGenerationName(std::string_view name) {
  return name.size() == 12 && name[8] == '.' && isDigits(name.substr(0, 8)) && isDigits(name.substr(9));
}

std::vector<std::string> namesIn(const std::string& hostDir, int& error) {
  std::string list;
  std::vector<std::string> names;
  error = hostListDir(hostDir, list);
  for (std::size_t at = 0; error == 0 && at < list.size();) {
    std::size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// A file read whole, when it is a regular file of at most `limit` bytes,
// never through a link.
int readSmallFile(const std::string& hostPath, long long limit, std::string& bytes) {
  HostEntry entry = hostLookUp(hostPath);
  if (!entry.exists) return errorFileNotFound;
  if (entry.isLink || !entry.isRegular || entry.size > limit) return errorAccessDenied;
  int handle = -1;
  if (int error = hostOpenRead(hostPath, handle); error != 0) return error;
  char block[4096];
  long n;
  while ((n = hostRead(handle, block, long(sizeof block))) > 0 && (long long)bytes.size() <= limit)
    bytes.append(block, std::size_t(n));
  hostClose(handle);
  return n < 0 ? int(-n) : 0;
}

// The value after "KEY: " on a line of the manifest, "" when none.
std::string manifestValue(const std::string& text, const std::string& key) {
  std::string start = key + ": ";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(start, 0) == 0) return line.substr(start.size());
    at = end + 1;
  }
  return "";
}

// "2027-01-04 02:00:03 +0100" into its date and its time since the epoch:
// false when it is not that shape.
bool readTimeText(const std::string& text, GenerationFacts& facts, long long& seconds) {
  int year, month, day, hour, minute, second, zone;
  char sign;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%4d", &year, &month, &day, &hour, &minute, &second,
                  &sign, &zone) != 8)
    return false;
  facts.year = year;
  facts.month = month;
  facts.day = day;
  // Days since the epoch by the civil calendar, as the rules count them.
  long long y = year - (month <= 2 ? 1 : 0);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  long long offset = (zone / 100) * 3600LL + (zone % 100) * 60LL;
  seconds = days * 86400 + hour * 3600LL + minute * 60LL + second - (sign == '-' ? -offset : offset);
  return true;
}

// The generations in HISTORY: folders (not links) named as one, holding a
// MANIFEST that is a regular file and reads as one. Anything else is not
// ours to touch. `takenNames` receives every name that looks like a
// generation's, whatever it is, so that none is ever made twice.
std::vector<KeptNight> generationsIn(const std::string& historyHost, std::set<std::string>* takenNames = nullptr) {
  std::vector<KeptNight> nights;
  int error = 0;
  for (const std::string& name : namesIn(historyHost, error)) {
    if (!isGenerationName(name)) continue;
    if (takenNames != nullptr) takenNames->insert(name);
    KeptNight night;
    night.name = name;
    night.hostPath = joinHost(historyHost, name);
    HostEntry folder = hostLookUp(night.hostPath);
    if (folder.isLink || !folder.isDirectory) continue;
    std::string manifest;
    if (readSmallFile(joinHost(night.hostPath, manifestName), manifestLimit, manifest) != 0) continue;
    std::string sequence = manifestValue(manifest, "sequence"), exitCode = manifestValue(manifest, "exit");
    if (!isDigits(sequence) || sequence.size() > 15 || !isDigits(exitCode) || exitCode.size() > 3) continue;
    if (!readTimeText(manifestValue(manifest, "start"), night.facts, night.startTime)) continue;
    night.facts.sequence = std::stoll(sequence);
    night.facts.exitCode = std::stoi(exitCode);
    HostEntry pin = hostLookUp(joinHost(night.hostPath, pinName));
    night.facts.isPinned = pin.exists;
    nights.push_back(night);
  }
  return nights;
}

// Takes a folder of ours apart, name by name, by the folder's own handle:
// files and links go (a link itself, never what it leads to); a folder
// inside is not entered, and then the folder stays. `first` goes before
// anything else (a generation's MANIFEST, so that what is left is no longer
// one). Each name that stayed is said on standard error. True when the
// folder is gone.
bool takeApart(const std::string& hostDir, const std::string& first = "") {
  std::vector<HostLeftName> left;
  int error = hostTakeApartFolder(hostDir, first, left);
  for (const HostLeftName& name : left) {
    std::string path = name.name == "." ? hostDir : joinHost(hostDir, name.name);
    if (name.isFolder)
      sayFailure(path, "left in place", "a folder, where a generation holds only files; remove it by hand");
    else
      sayFailure(path, "cannot remove", dosErrorWords(name.error));
  }
  if (error != 0 && left.empty()) sayFailure(hostDir, "cannot remove", dosErrorWords(error));
  return error == 0;
}

int readAt(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  return hostReadAt(*static_cast<int*>(context), (long long)offset, buffer, long(size));
}

// The CRC-32 of an archive's central directory, as 8 hex digits: what says
// at a glance whether two nights' archives hold the same entries. "-" when
// the archive cannot be read as one.
std::string centralDirectoryCrc(const std::string& hostPath) {
  int handle = -1;
  if (hostOpenRead(hostPath, handle) != 0) return "-";
  long long size = 0;
  std::string crcText = "-";
  ZipFile file{readAt, &handle, 0};
  ZipDirectory directory;
  ZipDamage damage;
  if (hostFileSize(handle, size) == 0) {
    file.size = std::uint64_t(size);
    if (readZipDirectory(file, directory, damage)) {
      uLong crc = crc32(0, nullptr, 0);
      std::vector<std::uint8_t> block(65536);
      std::uint64_t at = directory.centralDirectoryOffset, end = at + directory.centralDirectorySize;
      bool isRead = true;
      while (isRead && at < end) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(block.size(), end - at));
        isRead = hostReadAt(handle, (long long)at, block.data(), long(n)) == 0;
        crc = crc32(crc, block.data(), uInt(n));
        at += n;
      }
      char text[16];
      std::snprintf(text, sizeof text, "%08lX", (unsigned long)(crc & 0xFFFFFFFFu));
      if (isRead) crcText = text;
    }
  }
  hostClose(handle);
  return crcText;
}

// The host folder HISTORY of the backup directory ("" when the backup
// directory cannot be reached), and its DOS path.
std::string historyHostPath() {
  Str255 dosPath;
  if (!joinDosPath(dosPath, view(config.backupDir), historyFolderName)) return "";
  HostPath host;
  if (resolvePath(view(dosPath), host) != 0) return "";
  return host.path;
}

std::string backupHostPath() {
  HostPath host;
  if (resolvePath(view(config.backupDir), host) != 0) return "";
  return host.path;
}

const char* wayWords(HostShareWay way) {
  switch (way) {
    case HostShareWay::link: return "link";
    case HostShareWay::reflink: return "reflink";
    case HostShareWay::copy: return "copy";
  }
  return "copy";
}

// What a generation costs when its archives cannot be hard links, said
// once a run.
void sayShareWay(const std::string& historyHost, HostShareWay way, const std::string& whyNoLink,
                 long long bytes) {
  std::string why = "hard links cannot be made there (" + whyNoLink + ")";
  if (way == HostShareWay::reflink)
    sayFailure(historyHost, "archives kept as reflinks",
               why + "; each shares its data with the archive until an update replaces it");
  else
    sayFailure(historyHost, "archives kept as copies",
               why + "; each generation takes the archives' full size again (" + std::to_string(bytes) +
                   " bytes tonight)");
}

// Tonight's generation, made under a hidden name and renamed into place:
// true when it is in place. On a failure nothing of it is left, the
// archives are as they were, and standard error says why.
bool makeGeneration(const std::string& historyHost, int code) {
  std::set<std::string> taken;
  std::vector<KeptNight> nights = generationsIn(historyHost, &taken);
  long long sequence = 1;
  for (const KeptNight& night : nights) sequence = std::max(sequence, night.facts.sequence + 1);

  HostLocalTime start = hostLocalTimeOf(history.startTime);
  std::string date = std::to_string(start.year) + twoDigits(start.month) + twoDigits(start.day);
  int number = 0;
  for (const std::string& name : taken)
    if (name.compare(0, 8, date) == 0) number = std::max(number, std::stoi(name.substr(9)));
  if (number >= mostPerDay) {
    sayFailure(historyHost, "no generation made",
               std::to_string(mostPerDay) + " are named " + date + " already, the most one day's names hold");
    return false;
  }
  char numberText[16];
  std::snprintf(numberText, sizeof numberText, "%03d", number + 1);
  std::string name = date + "." + numberText;

  std::string building;
  if (int error = hostMakeUniqueDir(joinHost(historyHost, newPrefix), building); error != 0) {
    // Most often a HISTORY a run as another user (root) made: its owner and
    // mode say whose it is, and the fix is the operator's.
    HostEntry folder = hostLookUp(historyHost);
    if (error == errorAccessDenied && folder.isDirectory && !hostMayWrite(historyHost)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", unsigned(folder.mode & 07777));
      std::string user = hostUserName(hostUserId());
      sayFailure(historyHost, "cannot make a generation",
                 "permission denied (owned by " + hostUserName(folder.owner) + ", mode " + mode + "); let " + user +
                     " write that folder, or run as its owner; no generation made");
      return false;
    }
    sayFailure(historyHost, "cannot make a generation", dosErrorWords(error) + "; no generation made");
    return false;
  }
  auto giveUp = [&](const std::string& path, const std::string& operation, int error) {
    sayFailure(path, operation, dosErrorWords(error) + "; the half-made generation is removed, the archives are as they were");
    takeApart(building);
    return false;
  };

  std::string manifest = "Kestrel generation\r\n";
  manifest += "version: " + std::string(programVersion()) + "\r\n";
  manifest += "sequence: " + std::to_string(sequence) + "\r\n";
  manifest += "start: " + localTimeText(history.startTime) + "\r\n";
  std::string archiveLines;
  bool isWaySaid = false;
  long long copiedBytes = 0;
  HostShareWay lastWay = HostShareWay::link;
  std::string whyNoLink;
  std::set<std::string> names;
  for (const std::string& archive : history.archives) {
    // A break (Ctrl-C, SIGTERM) leaves no half-made generation behind.
    if (hostBreakRequested()) {
      takeApart(building);
      return false;
    }
    HostEntry entry = hostLookUp(archive);
    if (!entry.exists || entry.isLink || !entry.isRegular) continue;
    std::string base = archive.substr(archive.find_last_of('/') + 1);
    // Two archives of one name from two folders: the first is kept, the
    // second said, and the run does not end with 0.
    if (!names.insert(base).second) {
      sayFailure(archive, "not kept in the generation", "another archive of the run has its name");
      history.isArchiveLeftOut = true;
      continue;
    }
    std::string kept = joinHost(building, base);
    HostShareWay way = HostShareWay::link;
    std::string why;
    if (int error = hostShareFile(archive, kept, true, way, why); error != 0)
      return giveUp(kept, "cannot keep the archive " + named(archive), error);
    if (way != HostShareWay::link) {
      lastWay = way;
      // The kernel lets only a file's owner link it (protected_hardlinks):
      // an archive a run as root made is the usual cause, and its owner the fix.
      if (why == "Operation not permitted" && entry.owner != hostUserId())
        why = "the archive " + named(archive) + " is " + hostUserName(entry.owner) +
              "'s, and only its owner may link it; give it to " + hostUserName(hostUserId());
      whyNoLink = why;
      isWaySaid = true;
      if (way == HostShareWay::copy) copiedBytes += entry.size;
    }
    archiveLines += "archive: " + base + " " + std::to_string(entry.size) + " " + centralDirectoryCrc(kept) + "\r\n";
  }
  // The log is rewritten in place every night: a link would become
  // tomorrow's log, so it is always a copy of its own.
  Str255 logDos;
  HostPath logHost;
  if (joinDosPath(logDos, view(config.backupDir), view(config.logName)) && resolvePath(view(logDos), logHost) == 0 &&
      logHost.exists) {
    std::string base = logHost.path.substr(logHost.path.find_last_of('/') + 1);
    std::string kept = joinHost(building, base);
    HostShareWay way;
    std::string why;
    if (int error = hostShareFile(logHost.path, kept, false, way, why); error != 0)
      return giveUp(kept, "cannot copy the log " + named(logHost.path), error);
    archiveLines += "log: " + base + " " + std::to_string(hostLookUp(kept).size) + "\r\n";
  }
  manifest += "end: " + localTimeText(hostClockNow()) + "\r\n";
  // A generation that lacks an archive of the run is marked as a night
  // that did not do all its work.
  manifest += "exit: " + std::to_string(history.isArchiveLeftOut ? int(exitNotAllDone) : code) + "\r\n";
  manifest += "stored: " + std::string(wayWords(lastWay)) + "\r\n";
  manifest += archiveLines;

  std::string manifestPath = joinHost(building, manifestName);
  int handle = -1;
  if (int error = hostCreateNew(manifestPath, handle); error != 0)
    return giveUp(manifestPath, "cannot write", error);
  int error = hostWriteAll(handle, manifest.data(), long(manifest.size()));
  if (error == 0) error = hostSyncFile(handle);
  if (int closed = hostClose(handle); error == 0) error = closed;
  if (error == 0) error = hostSyncDir(building);
  if (error != 0) return giveUp(manifestPath, "cannot write", error);

  if (hostBreakRequested()) {
    takeApart(building);
    return false;
  }
  std::string generation = joinHost(historyHost, name);
  if (int failed = hostRenameNew(building, generation); failed != 0)
    return giveUp(generation, "cannot put the generation in place", failed);
  hostSyncDir(historyHost);
  if (isWaySaid) sayShareWay(historyHost, lastWay, whyNoLink, copiedBytes);
  return true;
}

// The rules applied: each generation no rule keeps is taken apart,
// manifest first. True when every one went.
bool applyRules(const std::string& historyHost) {
  std::vector<KeptNight> nights = generationsIn(historyHost);
  std::vector<GenerationFacts> facts;
  for (const KeptNight& night : nights) facts.push_back(night.facts);
  std::vector<std::string> kept = keptBy(facts, history.rules);
  bool isAllRemoved = true;
  for (std::size_t i = 0; i < nights.size(); ++i) {
    // A break ends the run between generations, never inside one.
    if (hostBreakRequested()) break;
    if (!kept[i].empty()) continue;
    if (!takeApart(nights[i].hostPath, manifestName)) {
      sayFailure(nights[i].hostPath, "not removed", "the rules keep it no longer; the new generation is in place");
      isAllRemoved = false;
    }
  }
  hostSyncDir(historyHost);
  return isAllRemoved;
}

// What killed runs left while making a generation.
bool removeLeftovers(const std::string& historyHost) {
  int error = 0;
  bool isAllRemoved = true;
  for (const std::string& name : namesIn(historyHost, error)) {
    if (name.rfind(newPrefix, 0) != 0) continue;
    std::string path = joinHost(historyHost, name);
    HostEntry entry = hostLookUp(path);
    bool isRemoved = entry.isDirectory && !entry.isLink ? takeApart(path) : hostErase(path) == 0;
    if (!isRemoved) isAllRemoved = false;
  }
  return isAllRemoved;
}

}  // namespace

std::string keepSettingRefusal() {
  std::string setting = hostEnv(keepVariable);
  if (setting.empty()) return "";
  KeepRules rules;
  std::string why = parseKeepRules(setting, rules);
  if (why.empty()) return "";
  return std::string(keepVariable) + "=" + caretShown(setting) + ": " + why;
}

void startHistory() {
  history.startTime = hostClockNow();
  std::string setting = hostEnv(keepVariable);
  if (setting.empty()) return;
  if (std::string why = keepSettingRefusal(); !why.empty()) {
    // A bad setting, like a bad drive map: said before anything is done.
    constexpr int exitBadSetting = 3;
    hostWriteError("kestrel: " + why + "\n");
    hostExit(exitBadSetting);
  }
  parseKeepRules(setting, history.rules);
  history.isOn = true;
}

void noteCommandArchive(const Str255& commandLine, const char* option) {
  if (!history.isOn) return;
  // A board's thousand DIR-file commands name one archive.
  if (!history.commandsSeen.insert(std::string(view(currentDir()))  + '\n' + std::string(view(commandLine))).second)
    return;
  Options options;
  if (!archiverOptionsOf(commandLine, option, options)) return;
  std::vector<std::string> said;
  reportInto(&said);
  ArchiveTarget archive;
  int error = findArchive(options, archive);
  reportInto(nullptr);
  if (error != 0) return;
  if (std::find(history.archives.begin(), history.archives.end(), archive.hostPath) == history.archives.end())
    history.archives.push_back(archive.hostPath);
}

int keepGeneration(int code) {
  if (!history.isOn || (code != exitDone && code != exitNotAllDone)) return code;
  std::string historyHost = historyHostPath();
  HostEntry folder = hostLookUp(historyHost);
  if (historyHost.empty()) {
    noteReportLine(caretShown(view(config.backupDir)) + "\\" + historyFolderName + ": no generation made: the backup directory cannot be reached");
    return exitNotAllDone;
  }
  if (!folder.exists) {
    if (int error = hostMakeDir(historyHost); error != 0) {
      sayFailure(historyHost, "cannot make the folder", dosErrorWords(error) + "; no generation made");
      return exitNotAllDone;
    }
  } else if (!folder.isDirectory) {
    sayFailure(historyHost, "no generation made",
               folder.isLink && !folder.isTarget ? "a link that leads outside the drives or nowhere"
                                                 : "not a folder");
    return exitNotAllDone;
  }
  bool isClean = removeLeftovers(historyHost);
  bool isMade = makeGeneration(historyHost, code);
  bool isApplied = isMade && applyRules(historyHost);
  // A break that came meanwhile ends the run as a break, as the screen's
  // next write would.
  if (hostBreakRequested()) writeText("");
  return isMade && isApplied && isClean && !history.isArchiveLeftOut ? code : int(exitNotAllDone);
}

std::vector<std::string> historyCheckLines() {
  std::vector<std::string> lines;
  std::string setting = hostEnv(keepVariable);
  if (setting.empty()) {
    lines.push_back("history: off (KESTREL_KEEP is not set)");
    return lines;
  }
  KeepRules rules;
  if (!parseKeepRules(setting, rules).empty()) return lines;
  std::string historyHost = historyHostPath();
  lines.push_back("history: on, keeping " + keepRulesText(rules) + ", in " + named(historyHost));
  std::string backupHost = backupHostPath();
  HostEntry folder = hostLookUp(historyHost);
  HostShareWay way = hostLikelyShareWay(backupHost, folder.isDirectory ? historyHost : backupHost);
  if (way == HostShareWay::link)
    lines.push_back("history: archives kept as hard links: a night costs only the archives that changed");
  else if (way == HostShareWay::reflink)
    lines.push_back("history: archives kept as reflinks (no hard links there): they share their data until replaced");
  else
    lines.push_back("history: archives kept as copies (neither hard links nor reflinks there): each generation "
                    "takes the archives' full size");
  std::vector<KeptNight> nights = folder.isDirectory ? generationsIn(historyHost) : std::vector<KeptNight>();
  if (nights.empty()) {
    lines.push_back("history: no generation yet; a run makes the first");
    return lines;
  }
  const KeptNight* newest = &nights[0];
  for (const KeptNight& night : nights)
    if (night.facts.sequence > newest->facts.sequence) newest = &night;
  long long age = hostClockNow() - newest->startTime;
  long long days = age > 0 ? age / 86400 : 0;
  lines.push_back("history: " + std::to_string(nights.size()) + (nights.size() == 1 ? " generation" : " generations") +
                  ", the newest " + newest->name + " (exit " + std::to_string(newest->facts.exitCode) + "), " +
                  std::to_string(days) + (days == 1 ? " day" : " days") + " old");
  constexpr long long twoDays = 2 * 86400;
  if (age > twoDays)
    lines.push_back("note: the newest generation, " + newest->name + ", is older than two days: runs have made none since");
  return lines;
}

std::vector<std::string> historyListLines() {
  std::vector<std::string> lines;
  std::string historyHost = historyHostPath();
  HostEntry folder = hostLookUp(historyHost);
  std::vector<KeptNight> nights = folder.isDirectory && !folder.isLink ? generationsIn(historyHost) : std::vector<KeptNight>();
  if (nights.empty()) {
    lines.push_back("No generations in " + named(historyHost) +
                    (hostEnv(keepVariable).empty() ? " (KESTREL_KEEP is not set)" : ""));
    return lines;
  }
  std::sort(nights.begin(), nights.end(),
            [](const KeptNight& a, const KeptNight& b) { return a.facts.sequence > b.facts.sequence; });
  // The rule that keeps each, as the next run would apply KESTREL_KEEP's.
  KeepRules rules;
  bool hasRules = parseKeepRules(hostEnv(keepVariable), rules).empty() && !hostEnv(keepVariable).empty();
  std::vector<GenerationFacts> facts;
  for (const KeptNight& night : nights) facts.push_back(night.facts);
  std::vector<std::string> keptWhy = keptBy(facts, rules);
  lines.push_back("Generations in " + named(historyHost) + ", newest first:");
  lines.push_back("Name          Started                    Exit    Alone holds  Kept by");
  long long total = 0, aloneTotal = 0;
  for (std::size_t i = 0; i < nights.size(); ++i) {
    const KeptNight& night = nights[i];
    // What removing it would free: its files that no other name shares (a
    // kept archive's other names are tonight's archive or other nights').
    long long alone = 0;
    int error = 0;
    for (const std::string& name : namesIn(night.hostPath, error)) {
      HostEntry e = hostLookUp(joinHost(night.hostPath, name));
      if (!e.isRegular || e.isLink) continue;
      total += e.size;
      if (e.names == 1) alone += e.size;
    }
    aloneTotal += alone;
    std::string why = !hasRules && !night.facts.isPinned ? "-" : keptWhy[i].empty() ? "(goes at the next run)" : keptWhy[i];
    char row[160];
    std::snprintf(row, sizeof row, "%-12s  %-25s  %4d  %11lld  %s", night.name.c_str(),
                  localTimeText(night.startTime).c_str(), night.facts.exitCode, alone, why.c_str());
    lines.push_back(row);
  }
  lines.push_back(std::to_string(nights.size()) + (nights.size() == 1 ? " generation" : " generations") + ", " +
                  std::to_string(total) + " bytes in their files, " + std::to_string(aloneTotal) +
                  " of them held by one generation alone");
  return lines;
}
