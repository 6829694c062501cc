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

// "C:\BBS\DOORS" and README.TXT: BBS/DOORS/README.TXT.
std::string pathNameOf(const std::string& folder, const std::string& name) {
  std::size_t root = folder.find('\\');
  std::string path = root == std::string::npos ? "" : folder.substr(root + 1);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

std::string entryFolder(const ZipEntry& entry) {
  std::string_view folder;
  return findExtraField(entry.extraField, folderFieldId, folder) ? std::string(folder) : "";
}

// Entries are named without their path, so two folders' files of one name
// would meet in one entry: the entry keeps the folder of its file, and a
// file of another folder goes in under its path. An entry written without
// a folder belongs to the first folder that meets it.
std::vector<Change> planChanges(const ZipDirectory& directory, Mode mode, const std::vector<Candidate>& files,
                                std::size_t& unchanged) {
  // Entries by name without regard to case, the first of a name.
  ZipNameIndex entries = indexByName(directory);
  auto find = [&](const std::string& name) { return findByName(entries, directory, name); };
  std::unordered_map<std::string, std::string> takenBy;  // lower-case entry name -> lower-case folder
  std::vector<Change> changes;
  for (const Candidate& file : files) {
    std::string folder = folderOf(file);
    std::string folderKey = lowerCase(folder);
    std::string entryName = file.name;
    long long index = find(entryName);
    auto taken = takenBy.find(lowerCase(entryName));
    bool isOtherFolders = false;
    if (taken != takenBy.end()) {
      isOtherFolders = taken->second != folderKey;
    } else if (index >= 0) {
      std::string owner = entryFolder(directory.entries[std::size_t(index)]);
      isOtherFolders = !owner.empty() && lowerCase(owner) != folderKey;
    }
    if (taken != takenBy.end() && !isOtherFolders) {
      reportLine("Warning: " + file.name + " from " + dosPathOf(file.hostPath) +
                 " skipped: an entry of that name is already chosen");
      continue;
    }
    if (isOtherFolders) {
      std::string pathName = pathNameOf(folder, file.name);
      if (pathName == file.name || takenBy.count(lowerCase(pathName)) != 0) {
        reportLine("Warning: " + file.name + " from " + dosPathOf(file.hostPath) +
                   " skipped: an entry of that name is already chosen");
        continue;
      }
      entryName = pathName;
      index = find(entryName);
      if (index < 0 && mode != Mode::freshen)
        reportLine("Note: " + file.name + " from " + folder + " goes in as " + entryName +
                   ": an entry of that name holds a file of another folder");
    }
    takenBy.emplace(lowerCase(entryName), folderKey);
    if (index < 0) {
      if (mode != Mode::freshen) changes.push_back({&file, -1, entryName, folder, {}});
      continue;
    }
    // Compare at two seconds: a ZIP time stamp holds nothing finer, and a
    // finer compare would replace every entry on every run.
    if (mode == Mode::add || file.dosTime > directory.entries[std::size_t(index)].dosTime)
      changes.push_back({&file, index, entryName, folder, {}});
    else
      ++unchanged;
  }
  return changes;
}

// So that one locked file does not stop the rest of the board going in.
bool dropUnreadable(std::vector<Change>& changes, std::vector<std::string>& leftOut) {
  bool anyDropped = false;
  std::vector<Change> readable;
  for (const Change& c : changes) {
    int handle = -1;
    int error = hostOpenRead(c.file->hostPath, handle);
    if (error == 0) {
      hostClose(handle);
      readable.push_back(c);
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
  for (Candidate& file : files) {
    bool isBad = false;
    std::string shown;
    for (char c : file.name) {
      unsigned char u = (unsigned char)c;
      if (u < 0x20 || u == 0x7F) {
        isBad = true;
        shown += '^';
        shown += char(u == 0x7F ? '?' : u + 0x40);
        continue;
      }
      if (std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos) isBad = true;
      shown += c;
    }
    if (!isBad) {
      kept.push_back(std::move(file));
      continue;
    }
    reportLine("Warning: " + shown + " left out: no DOS name can hold its name");
    anyDropped = true;
  }
  files.swap(kept);
  return anyDropped;
}
