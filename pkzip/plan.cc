// Planning an update: which files go in, each with the entry it replaces,
// before anything is written.
#include <string_view>
#include <unordered_map>

#include "dos_file.h"
#include "host.h"
#include "pkzip_zip.h"

namespace {

std::string folderOf(const Candidate& file) {
  std::size_t slash = file.hostPath.rfind('/');
  return dosPathOf(slash == std::string::npos ? "." : slash == 0 ? "/" : file.hostPath.substr(0, slash));
}

// "C:\BBS\DOORS": BBS/DOORS/, the way an entry's name holds a path; "" for
// a drive's root folder.
std::string pathWithoutDrive(const std::string& folder) {
  std::size_t root = folder.find('\\');
  std::string path = root == std::string::npos ? "" : folder.substr(root + 1);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// The names a file may go in as, in the order tried: its own name; its
// path without the drive (BBS/DOORS/NOTES.TXT); that path after the drive
// letter (D/BBS/DOORS/NOTES.TXT, C/README.TXT), which no other folder's
// file can share.
std::vector<std::string> entryNamesFor(const std::string& folder, const std::string& name) {
  std::vector<std::string> names{name};
  std::string path = pathWithoutDrive(folder);
  if (!path.empty()) names.push_back(path + name);
  std::size_t colon = folder.find(':');
  if (colon != std::string::npos && colon > 0) names.push_back(folder.substr(0, colon) + "/" + path + name);
  return names;
}

// A folder an entry records, as the drive map has it tonight.
struct FolderFacts {
  bool isThere = false;     // a directory: device and inode below
  bool isDriveGone = false; // its drive letter is not mapped
  std::uint64_t device = 0, inode = 0;
};

enum class FolderMatch { other, same, moved };

struct FolderMatcher {
  std::unordered_map<std::string, FolderFacts> facts;  // lower-case DOS folder -> facts

  const FolderFacts& of(const std::string& folder, const std::string& key) {
    auto found = facts.find(key);
    if (found != facts.end()) return found->second;
    FolderFacts f;
    HostPath host;
    int error = resolvePath(folder, host);
    f.isDriveGone = error == errorInvalidDrive;
    if (error == 0 && host.exists) {
      HostEntry e = hostLookUp(host.path);
      f.isThere = e.isDirectory;
      f.device = e.device;
      f.inode = e.inode;
    }
    return facts.emplace(key, f).first->second;
  }

  // Whether the folder `recorded` is the file's folder `folder`: the same
  // DOS folder; the same host folder through another drive letter; or,
  // where the recorded drive letter is mapped no more, the same path
  // without the drive (the board moved to another letter). Only the last
  // is rewritten: the other two name the file's folder tonight.
  FolderMatch match(const std::string& recorded, const std::string& folder) {
    std::string recordedKey = lowerCase(recorded), key = lowerCase(folder);
    if (recordedKey == key) return FolderMatch::same;
    const FolderFacts& r = of(recorded, recordedKey);
    const FolderFacts& f = of(folder, key);
    if (r.isThere && f.isThere && r.device == f.device && r.inode == f.inode) return FolderMatch::same;
    if (r.isDriveGone && lowerCase(pathWithoutDrive(recorded)) == lowerCase(pathWithoutDrive(folder)))
      return FolderMatch::moved;
    return FolderMatch::other;
  }
};

}  // namespace

std::string entryFolder(const ZipEntry& entry) {
  std::string_view folder;
  return findExtraField(entry.extraField, folderFieldId, folder) ? std::string(folder) : "";
}

// Entries are named without their path, so two folders' files of one name
// would meet in one entry: each entry keeps the folder of its file, and a
// file goes in under the first of its names (entryNamesFor) that no other
// folder's file holds. The entry that holds a file is found by its folder
// wherever it is; further entries of the same file (an archive written
// before its board changed drive letter) go, and the file is written
// anew in the first. An entry written without a folder belongs to the
// first file that meets it.
std::vector<Change> planChanges(const ZipDirectory& directory, Mode mode, const std::vector<Candidate>& files,
                                std::size_t& unchanged, bool& anyLeftOut) {
  // Every entry of a name, without regard to case, in directory order: a
  // directory of thousands is looked through on every run for one file, so
  // no string is made per entry.
  ZipNameIndex byName = indexByName(directory);
  auto entriesNamed = [&](const std::string& name) {
    std::vector<std::size_t> found;
    for (long long i = findByName(byName, directory, name); i >= 0; i = nextOfName(byName, std::size_t(i)))
      found.push_back(std::size_t(i));
    return found;
  };
  std::vector<bool> isClaimed(directory.entries.size(), false);
  std::unordered_map<std::string, bool> isTaken;  // lower-case entry names chosen on this run
  FolderMatcher matcher;
  std::vector<Change> changes;
  for (const Candidate& file : files) {
    std::string folder = folderOf(file);
    std::vector<std::string> names = entryNamesFor(folder, file.name);
    long long index = -1;
    std::string entryName;
    bool isMoved = false, isChosen = false;
    std::vector<std::size_t> doubles;
    for (const std::string& name : names) {
      for (std::size_t i : entriesNamed(name)) {
        if (isClaimed[i]) continue;
        std::string recorded = entryFolder(directory.entries[i]);
        FolderMatch m = recorded.empty() ? FolderMatch::other : matcher.match(recorded, folder);
        if (m == FolderMatch::other) continue;
        if (isChosen || isTaken.count(lowerCase(name)) != 0) {
          if (isChosen) doubles.push_back(i);
          continue;
        }
        index = (long long)i;
        entryName = name;
        isMoved = m == FolderMatch::moved;
        isChosen = true;
      }
    }
    for (std::size_t n = 0; !isChosen && n < names.size(); ++n) {
      std::string key = lowerCase(names[n]);
      if (isTaken.count(key) != 0) continue;
      std::vector<std::size_t> found = entriesNamed(names[n]);
      if (found.empty()) {
        entryName = names[n];
        isChosen = true;
        if (n > 0 && mode != Mode::freshen)
          reportLine("Note: " + file.name + " from " + folder + " goes in as " + entryName +
                     ": an entry of that name holds a file of another folder");
        break;
      }
      for (std::size_t i : found) {
        if (isClaimed[i] || !entryFolder(directory.entries[i]).empty()) continue;
        index = (long long)i;
        entryName = names[n];
        isChosen = true;
        break;
      }
    }
    if (!isChosen) {
      reportLine("Warning: " + file.name + " from " + folder +
                 " left out: each name it can go in as holds a file of another folder");
      anyLeftOut = true;
      continue;
    }
    isTaken.emplace(lowerCase(entryName), true);
    for (std::size_t i : doubles) isClaimed[i] = true;
    if (index < 0) {
      if (mode != Mode::freshen) changes.push_back({&file, -1, entryName, folder, {}, {}});
      continue;
    }
    isClaimed[std::size_t(index)] = true;
    // Compare at two seconds: a ZIP time stamp holds nothing finer, and a
    // finer compare would replace every entry on every run. An entry whose
    // folder is rewritten, or that has doubles, is written anew.
    bool isRewritten = isMoved || !doubles.empty();
    if (mode == Mode::add || file.dosTime > directory.entries[std::size_t(index)].dosTime || isRewritten)
      changes.push_back({&file, index, entryName, folder, {}, doubles});
    else
      ++unchanged;
  }
  return changes;
}

// So that one locked file does not stop the rest of the board going in.
bool dropUnreadable(std::vector<Change>& changes, std::vector<std::string>& leftOut) {
  bool anyDropped = false;
  std::vector<Change> readable;
  readable.reserve(changes.size());
  for (Change& c : changes) {
    int error = hostCanOpenReadIn(c.folderHandle, c.file->hostPath);
    if (error == 0) {
      readable.push_back(std::move(c));
    } else {
      reportLine("Warning: Can't open " + c.file->name + " (DOS error " + std::to_string(error) + ")");
      leftOut.push_back(c.file->hostPath);
      anyDropped = true;
    }
  }
  changes.swap(readable);
  return anyDropped;
}

// A DOS reader cannot make a file of such a name: the entry would be there
// and could never be restored.
bool dropBadNames(std::vector<Candidate>& files) {
  bool anyDropped = false;
  std::vector<Candidate> kept;
  kept.reserve(files.size());
  for (Candidate& file : files) {
    bool isBad = false;
    for (char c : file.name) {
      unsigned char u = (unsigned char)c;
      if (u < 0x20 || u == 0x7F || std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos)
        isBad = true;
    }
    if (!isBad) {
      kept.push_back(std::move(file));
      continue;
    }
    reportLine("Warning: " + caretShown(file.name) + " left out: no DOS name can hold its name");
    anyDropped = true;
  }
  files.swap(kept);
  return anyDropped;
}
