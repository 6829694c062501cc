// kestrel --restore: the entries of the current archives or of a generation
// that match the operator's patterns, written into a host folder by their
// DOS paths. The names come from the archive, which anyone who could write
// the backup disk may have crafted: each is taken apart into names that can
// only lead down, and each level is opened from the folder above it,
// never through a link, so nothing is ever written outside that folder.
// Each file is written under a temporary name, checked against its CRC-32
// as it is written, flushed, and only then renamed into place.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <deque>

#include "host.h"
#include "program_info.h"
#include "look_back.h"
#include "zip_write.h"

namespace {

// A restore this large shows its progress on a terminal.
constexpr std::uint64_t largeRestore = 32 << 20;

std::string upper(std::string text) {
  for (char& c : text) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return text;
}

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t end; (end = path.find('\\', at)) != std::string::npos; at = end + 1)
    parts.push_back(path.substr(at, end - at));
  parts.push_back(path.substr(at));
  return parts;
}

bool hasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The names under the restore folder that `dosPath` takes, without its
// drive; false with `why` when one of them could lead anywhere but down or
// could not be a name there (empty, ".", "..", a drive, a control byte).
bool namesBelow(const std::string& dosPath, std::vector<std::string>& names, std::string& why) {
  std::string path = hasDrive(dosPath) ? dosPath.substr(2) : dosPath;
  if (!path.empty() && path[0] == '\\') path.erase(0, 1);
  names = split(path);
  for (const std::string& name : names) {
    if (name.empty()) {
      why = "it holds an empty name (an absolute or doubled path)";
      return false;
    }
    if (name == "." || name == "..") {
      why = "it holds \"" + name + "\", which would lead out of the folder";
      return false;
    }
    for (char c : name)
      if (std::uint8_t(c) < ' ' || c == 0x7F || c == ':') {
        why = "it holds a control byte or a drive";
        return false;
      }
  }
  return true;
}

// Whether `dosPath` matches `pattern`: a name alone ("USERS.DAT", "*.DIR")
// matches the last name; a path matches as many last names as it has, and
// from the top when it starts with a drive or "\".
bool matches(const std::string& dosPath, const std::string& pattern) {
  bool isAnchored = hasDrive(pattern) || (!pattern.empty() && pattern[0] == '\\');
  if (hasDrive(pattern) && (!hasDrive(dosPath) || upper(pattern.substr(0, 1)) != upper(dosPath.substr(0, 1))))
    return false;
  auto strip = [](const std::string& p) {
    std::string s = hasDrive(p) ? p.substr(2) : p;
    if (!s.empty() && s[0] == '\\') s.erase(0, 1);
    return split(s);
  };
  std::vector<std::string> want = strip(pattern), have = strip(dosPath);
  if (want.size() > have.size() || (isAnchored && want.size() != have.size())) return false;
  std::size_t skip = have.size() - want.size();
  for (std::size_t i = 0; i < want.size(); ++i)
    if (!matchesPattern(have[skip + i], want[i])) return false;
  return true;
}

std::uint64_t littleEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | std::uint8_t(bytes[i]);
  return value;
}

// The time, mode and owner the entry records.
struct FileFacts {
  long long mtime = 0;
  std::uint32_t mode = 0644;
  bool hasOwner = false;
  std::uint32_t owner = 0, group = 0;
};
FileFacts factsOf(const ZipEntry& entry) {
  FileFacts facts;
  std::string_view field;
  // The extended timestamp holds the exact time in UTC seconds; the DOS
  // stamp is local time, cut to even seconds, and ends at 1980.
  if (findExtraField(entry.extraField, zipTimeExtraId, field) && field.size() >= 5 && (field[0] & 1) != 0)
    facts.mtime = (long long)std::int32_t(std::uint32_t(littleEndian(field.substr(1, 4))));
  else
    facts.mtime = hostUnixTimeOfDos(entry.dosTime);
  std::uint32_t unixMode = entry.externalAttributes >> 16;
  bool isMadeByUnix = entry.versionMadeBy >> 8 == 3;
  // Permission bits only: a set-id bit from an archive would let its
  // writer choose what runs as whom.
  if (isMadeByUnix && (unixMode & 0777) != 0)
    facts.mode = unixMode & 0777;
  else if ((entry.externalAttributes & 0x01) != 0)
    facts.mode = 0444;
  if (findExtraField(entry.extraField, zipOwnerExtraId, field) && field.size() >= 3 && field[0] == 1) {
    std::size_t uidSize = std::uint8_t(field[1]);
    if (2 + uidSize < field.size()) {
      std::size_t gidSize = std::uint8_t(field[2 + uidSize]);
      if (uidSize <= 4 && gidSize <= 4 && 3 + uidSize + gidSize <= field.size()) {
        facts.hasOwner = true;
        facts.owner = std::uint32_t(littleEndian(field.substr(2, uidSize)));
        facts.group = std::uint32_t(littleEndian(field.substr(3 + uidSize, gidSize)));
      }
    }
  }
  return facts;
}

struct RestoreItem {
  OpenedArchive* archive = nullptr;
  std::size_t entry = 0;
  std::string dosPath;
  std::vector<std::string> names;  // below the restore folder, as they will be found or made
  std::string hostPath;
  bool isThere = false;            // a file of that name is there
  std::string inTheWay;            // why it cannot be written there, "" when it can
};

// Walks to the item's place below the folder open as `top`, without making
// anything: the names as the folder has them (in their case), and what is
// in the way.
void lookAtPlace(int top, const std::string& topHost, RestoreItem& item) {
  int dir = top;
  std::string host = topHost;
  for (std::size_t i = 0; i < item.names.size(); ++i) {
    std::string found;
    HostEntry entry;
    bool isLast = i + 1 == item.names.size();
    if (dir >= 0 && hostFindNameIn(dir, item.names[i], found, entry) == 0 && entry.exists) {
      item.names[i] = found;
      host = joinHost(host, found);
      if (entry.isLink)
        item.inTheWay = "a symbolic link is there (" + caretShown(host) + "), which a restore never follows";
      else if (!isLast && !entry.isDirectory)
        item.inTheWay = "a file is there (" + caretShown(host) + ") where a folder is to be";
      else if (isLast && !entry.isRegular)
        item.inTheWay = std::string(entry.isDirectory ? "a folder" : "something other than a file") + " is there";
      else if (isLast)
        item.isThere = true;
      if (!item.inTheWay.empty()) break;
      if (!isLast) {
        int below = -1;
        if (hostOpenFolderBelow(dir, found, false, below) != 0) below = -1;
        if (dir != top) hostClose(dir);
        dir = below;
      }
    } else {
      host = joinHost(host, item.names[i]);
      if (dir != top && dir >= 0) hostClose(dir);
      dir = -1;
    }
  }
  if (dir != top && dir >= 0) hostClose(dir);
  item.hostPath = host;
}

// Writes one item into its place below the folder open as `top`: 0, the
// exit code for its data failing the check, or the DOS error of a failed
// write (after a line on standard error each).
int writeItem(int top, RestoreItem& item, bool mayReplace, std::uint64_t& done, std::uint64_t total) {
  const ZipEntry& entry = item.archive->directory.entries[item.entry];
  int dir = top;
  int error = 0;
  for (std::size_t i = 0; i + 1 < item.names.size() && error == 0; ++i) {
    std::string found;
    HostEntry facts;
    if ((error = hostFindNameIn(dir, item.names[i], found, facts)) != 0) break;
    int below = -1;
    error = hostOpenFolderBelow(dir, found, true, below);
    if (dir != top) hostClose(dir);
    dir = error == 0 ? below : -1;
  }
  std::string tempName;
  int handle = -1;
  if (error == 0)
    error = hostCreateUniqueLockedAt(dir, ".kestrel-restore-", "abcdefghijklmnopqrstuvwxyz0123456789", 8, 0600,
                                     tempName, handle);
  if (error != 0) {
    if (dir != top && dir >= 0) hostClose(dir);
    lookBackProblem(caretShown(item.hostPath) + ": cannot be written: " + std::string(dosErrorName(error)) +
               " (DOS error " + std::to_string(error) + "); nothing written for " + caretShown(item.dosPath));
    return error;
  }
  ZipEntryReader reader;
  ZipDamage damage;
  std::vector<std::uint8_t> buffer(256 << 10);
  bool isSound = startEntry(item.archive->file, entry, reader, damage);
  std::uint64_t counted = 0;
  while (isSound && error == 0) {
    std::size_t got = 0;
    if (!readEntry(reader, buffer.data(), buffer.size(), got, damage)) isSound = false;
    done += reader.compressedTaken - counted;
    counted = reader.compressedTaken;
    if (total >= largeRestore) showProgress(done, total, item.dosPath);
    if (!isSound || got == 0) break;
    error = hostWriteAll(handle, buffer.data(), long(got));
    if (error == 0 && hostBreakRequested()) error = exitBreak;
  }
  endEntry(reader);
  FileFacts facts = factsOf(entry);
  if (isSound && error == 0)
    error = hostGiveFileFacts(handle, facts.mtime, facts.mode, facts.hasOwner, facts.owner, facts.group);
  // Flushed before the rename: a crash must not leave the name on a file
  // whose data never reached the disk.
  if (isSound && error == 0) error = hostSyncFile(handle);
  hostClose(handle);
  if (isSound && error == 0) error = hostRenameIn(dir, tempName, item.names.back(), mayReplace);
  if (isSound && error == 0) hostSyncFile(dir);
  if (!isSound || error != 0) hostRemoveUnlockedAt(dir, tempName);
  if (dir != top) hostClose(dir);
  if (error == exitBreak) {
    lookBackProblem("interrupted: " + caretShown(item.hostPath) + " not written, and the files after it neither");
    hostExit(exitBreak);
  }
  if (!isSound) {
    std::string why = damage.readError != 0 ? "cannot be read: " + std::string(dosErrorName(damage.readError))
                                            : "damaged: " + damage.what;
    lookBackProblem(caretShown(item.archive->stored.hostPath) + ": entry " + caretShown(entry.fileName) + " " + why +
               " at offset " + std::to_string(damage.offset) + "; " + caretShown(item.hostPath) +
               " not written");
    return exitDamageFound;
  }
  if (error != 0) {
    lookBackProblem(caretShown(item.hostPath) + ": cannot be written: " + std::string(dosErrorName(error)) +
               " (DOS error " + std::to_string(error) + ")" +
               (error == errorAccessDenied && !mayReplace ? "; a file may have come in its way" : ""));
    return error;
  }
  lookBackLine("  restored " + caretShown(item.dosPath) + " to " + caretShown(item.hostPath) + " (" +
      std::to_string(entry.uncompressedSize) + " bytes)");
  return 0;
}

}  // namespace

int restoreStored(const std::vector<std::string>& words, const std::string& toDir, bool mayReplace, bool isDryRun) {
  if (words.size() < 2 || toDir.empty()) {
    lookBackProblem("--restore takes a generation (or \"current\"), one pattern or more and --to DIR (see " +
               std::string(programName()) + " --help)");
    return exitBadUsage;
  }
  hostCatchBreaks();
  std::vector<std::string> patterns(words.begin() + 1, words.end());
  if (int code = readConfigToLookBack(); code != 0) return code;
  std::vector<StoredArchive> stored;
  if (int code = storedArchives(words[0], stored); code != 0) return code;
  std::string topHost = toDir[0] == '/' ? toDir : joinHost(hostWorkingDir(), toDir);

  std::deque<OpenedArchive> archives;
  std::vector<RestoreItem> items;
  std::vector<bool> isPatternUsed(patterns.size(), false);
  bool isAnyArchiveBad = false;
  int code = exitAllGood;
  for (const StoredArchive& one : stored) {
    OpenedArchive& archive = archives.emplace_back();
    archive.stored = one;
    openArchive(archive);
    if (!archive.isSound) {
      lookBackProblem(whyNotSound(archive) + "; nothing is restored from it");
      isAnyArchiveBad = true;
      continue;
    }
    for (std::size_t i = 0; i < archive.directory.entries.size(); ++i) {
      std::string dosPath = entryDosPath(archive.directory.entries[i], one.areaDir);
      bool isWanted = false;
      for (std::size_t p = 0; p < patterns.size(); ++p)
        if (matches(dosPath, patterns[p])) isWanted = isPatternUsed[p] = true;
      if (!isWanted) continue;
      RestoreItem item;
      item.archive = &archive;
      item.entry = i;
      item.dosPath = dosPath;
      std::string why;
      if (!namesBelow(dosPath, item.names, why)) {
        lookBackProblem(caretShown(one.hostPath) + ": entry " + caretShown(archive.directory.entries[i].fileName) +
                   " is not restored: its path " + caretShown(dosPath) + " cannot be written below " +
                   caretShown(topHost) + ": " + why);
        code = exitDamageFound;
        continue;
      }
      // One DOS path, one file: the first archive that holds it gives it.
      bool isTaken = false;
      for (const RestoreItem& other : items)
        if (upper(other.dosPath) == upper(dosPath)) isTaken = true;
      if (isTaken) {
        lookBackLine("note: " + caretShown(dosPath) + " in " + caretShown(one.shownPath) + " is held by an archive before it too; not restored from here");
        continue;
      }
      items.push_back(item);
    }
  }
  if (isAnyArchiveBad) code = exitDamageFound;
  for (std::size_t p = 0; p < patterns.size(); ++p)
    if (!isPatternUsed[p])
      lookBackProblem("no entry of " + caretShown(words[0]) + " matches " + caretShown(patterns[p]));

  int top = -1;
  HostEntry topFacts = hostLookUp(topHost);
  if (topFacts.exists && hostOpenFolderToWrite(topHost, false, top) != 0) top = -1;
  std::uint64_t total = 0;
  bool isAnyInTheWay = false;
  for (RestoreItem& item : items) {
    lookAtPlace(top, topHost, item);
    if (item.isThere && !mayReplace)
      item.inTheWay = "a file is there; --replace replaces it";
    if (!item.inTheWay.empty()) {
      isAnyInTheWay = true;
      lookBackProblem(caretShown(item.hostPath) + ": in the way of " + caretShown(item.dosPath) + ": " + item.inTheWay);
    }
    total += item.archive->directory.entries[item.entry].compressedSize;
  }
  if (isAnyInTheWay) {
    if (top >= 0) hostClose(top);
    lookBackProblem("nothing restored: " + std::string(isDryRun ? "a restore would stop here" : "no file was replaced"));
    return exitFileInTheWay;
  }
  std::string shownTop = caretShown(topHost);
  if (isDryRun) {
    for (const RestoreItem& item : items)
      lookBackLine("  would restore " + caretShown(item.dosPath) + " from " + caretShown(item.archive->stored.shownPath) +
          " to " + caretShown(item.hostPath) + " (" +
          std::to_string(item.archive->directory.entries[item.entry].uncompressedSize) + " bytes" +
          (item.isThere ? ", replacing the file there)" : ")"));
    lookBackLine(std::to_string(items.size()) + (items.size() == 1 ? " file" : " files") + " would be restored into " +
        shownTop + "; nothing written (--dry-run)");
  } else if (!items.empty()) {
    if (top >= 0) hostClose(top);
    top = -1;
    if (int error = hostOpenFolderToWrite(topHost, true, top); error != 0) {
      lookBackProblem(shownTop + ": cannot be made or opened: " + std::string(dosErrorName(error)) + " (DOS error " +
                 std::to_string(error) + "); nothing restored");
      return error;
    }
    std::uint64_t done = 0, restored = 0;
    for (RestoreItem& item : items) {
      int result = writeItem(top, item, mayReplace, done, total);
      if (result == 0)
        ++restored;
      else if (code == exitAllGood || (code == exitDamageFound && result != exitDamageFound))
        code = result;
    }
    showProgress(0, 0, "");
    lookBackLine(std::to_string(restored) + (restored == 1 ? " file" : " files") + " restored into " + shownTop);
  }
  if (top >= 0) hostClose(top);
  for (OpenedArchive& archive : archives) closeArchive(archive);
  bool isAnyUnmatched = std::find(isPatternUsed.begin(), isPatternUsed.end(), false) != isPatternUsed.end();
  if (code == exitAllGood && isAnyUnmatched) code = exitNothingMatched;
  return code;
}
