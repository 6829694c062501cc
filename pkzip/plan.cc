// Planning an update: which files go in, each with the entry it replaces,
// before anything is written.
#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "dos_error.h"
#include "dos_file.h"
#include "host.h"
#include "pkzip_zip.h"
#include "zip_write.h"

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

// The names a file may go in as, in the order tried (entryNameOf).
std::string entryNameFor(const std::string& folder, const std::string& name, std::uint8_t form) {
  if (form == 0) return name;
  std::string path = pathWithoutDrive(folder);
  if (form == 1) return path + name;
  return folder.substr(0, folder.find(':')) + "/" + path + name;
}

std::vector<std::string> entryNamesFor(const std::string& folder, const std::string& name) {
  std::vector<std::string> names{name};
  if (!pathWithoutDrive(folder).empty()) names.push_back(entryNameFor(folder, name, 1));
  std::size_t colon = folder.find(':');
  if (colon != std::string::npos && colon > 0) names.push_back(entryNameFor(folder, name, 2));
  return names;
}

// The form entryNameFor makes the n-th of entryNamesFor with.
std::uint8_t formOf(std::size_t n, const std::string& folder) {
  if (n == 0) return 0;
  return n == 1 && !pathWithoutDrive(folder).empty() ? 1 : 2;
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

std::string entryNameOf(const Change& change) {
  return entryNameFor(*change.folder, change.file->name, change.nameForm);
}

std::string entryFolder(const ZipEntry& entry) {
  std::string_view folder;
  return findExtraField(entry.extraField, zipFolderExtraId, folder) ? std::string(folder) : "";
}

// Entries are named without their path, so two folders' files of one name
// would meet in one entry: each entry keeps the folder of its file, and a
// file goes in under the first of its names (entryNamesFor) that no other
// folder's file holds. The entry that holds a file is found by its folder
// wherever it is; further entries of the same file (an archive written
// before its board changed drive letter) go, and the file is written
// anew in the first. An entry written without a folder belongs to the
// first file that meets it.
Plan planChanges(const ZipDirectory& directory, Mode mode, const std::vector<Candidate>& files,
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
  Plan plan;
  std::vector<Change>& changes = plan.changes;
  changes.reserve(files.size());
  std::string_view lastHostFolder;
  for (const Candidate& file : files) {
    // A folder's files come one after another: its DOS path is made once.
    std::string_view hostFolder = std::string_view(file.hostPath).substr(0, file.hostPath.rfind('/') + 1);
    if (plan.folders.empty() || hostFolder != lastHostFolder) {
      plan.folders.push_back(folderOf(file));
      lastHostFolder = hostFolder;
    }
    const std::string& folder = plan.folders.back();
    std::vector<std::string> names = entryNamesFor(folder, file.name);
    long long index = -1;
    std::string entryName;
    std::uint8_t form = 0;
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
        form = formOf(std::size_t(&name - names.data()), folder);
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
        form = formOf(n, folder);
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
        form = formOf(n, folder);
        isChosen = true;
        break;
      }
    }
    if (!isChosen) {
      reportLine("Warning: " + file.name + " from " + folder +
                 " left out: each name it can go in as holds a file of another folder");
      noteLeftOut(namedByHost(file.hostPath), "each name it can go in as holds a file of another folder");
      anyLeftOut = true;
      continue;
    }
    isTaken.emplace(lowerCase(entryName), true);
    for (std::size_t i : doubles) isClaimed[i] = true;
    if (index < 0) {
      if (mode != Mode::freshen) changes.push_back({&file, -1, &folder, {}, {}, -1, form});
      continue;
    }
    isClaimed[std::size_t(index)] = true;
    // Compare at two seconds: a ZIP time stamp holds nothing finer, and a
    // finer compare would replace every entry on every run. An entry whose
    // folder is rewritten, or that has doubles, is written anew.
    bool isRewritten = isMoved || !doubles.empty();
    if (mode == Mode::add || file.dosTime > directory.entries[std::size_t(index)].dosTime || isRewritten)
      changes.push_back({&file, index, &folder, {}, doubles, -1, form});
    else
      ++unchanged;
  }
  return plan;
}

// The open each change's file gives now, looked at on `threads` threads at
// once: a folder of a hundred thousand small files costs its opens on one
// thread otherwise, while the deflate workers wait. Each thread holds one
// file open at a time; a look that found no handle free is made again here
// once the others are done.
static std::vector<int> openErrorsOf(const std::vector<Change>& changes, std::size_t threads) {
  std::vector<int> errors(changes.size(), 0);
  constexpr std::size_t batch = 256;
  std::atomic<std::size_t> next{0};
  auto look = [&] {
    for (std::size_t from; (from = next.fetch_add(batch)) < changes.size();)
      for (std::size_t i = from; i < std::min(from + batch, changes.size()); ++i)
        errors[i] = hostCanOpenReadIn(changes[i].folderHandle, changes[i].file->hostPath);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min(threads, changes.size() / batch + 1); ++t) helpers.emplace_back(look);
  look();
  for (std::thread& h : helpers) h.join();
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (errors[i] == errorTooManyOpenFiles) errors[i] = hostCanOpenReadIn(changes[i].folderHandle, changes[i].file->hostPath);
  return errors;
}

// So that one locked file does not stop the rest of the board going in.
bool dropUnreadable(std::vector<Change>& changes, std::size_t threads, std::vector<std::string>& leftOut) {
  bool anyDropped = false;
  std::vector<int> errors = openErrorsOf(changes, threads);
  // Kept in place: a second list of a hundred thousand changes is memory
  // the deflate could use.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Change& c = changes[i];
    if (errors[i] == 0) {
      if (kept != i) changes[kept] = std::move(c);
      ++kept;
    } else {
      reportLine("Warning: Can't open " + c.file->name + " (DOS error " + std::to_string(errors[i]) + ")");
      noteLeftOut(namedByHost(c.file->hostPath), "cannot open: " + dosErrorWords(errors[i]));
      leftOut.push_back(c.file->hostPath);
      anyDropped = true;
    }
  }
  changes.erase(changes.begin() + std::ptrdiff_t(kept), changes.end());
  return anyDropped;
}

std::vector<std::string> unopenableChanges(const ZipDirectory& directory, Mode mode,
                                           const std::vector<Candidate>& files, bool& isAnyLeftOut) {
  std::size_t unchanged = 0;
  Plan plan = planChanges(directory, mode, files, unchanged, isAnyLeftOut);
  std::vector<std::string> leftOut;
  dropUnreadable(plan.changes, 1, leftOut);
  return leftOut;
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
    noteLeftOut(file.hostPath, "no DOS name can hold its name");
    anyDropped = true;
  }
  files.swap(kept);
  return anyDropped;
}
