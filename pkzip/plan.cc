// Planning an update: which files go in, each with the entry it replaces,
// before anything is written.
#include <string_view>
#include <unordered_map>

#include "dos_file.h"
#include "host.h"
#include "pkzip_zip.h"

namespace {

// Entries by lower-case name: DOS names never differ by case alone.
std::unordered_map<std::string, zip_int64_t> entriesByName(zip_t* za) {
  std::unordered_map<std::string, zip_int64_t> entries;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (name != nullptr) entries.emplace(lowerCase(name), i);
  }
  return entries;
}

// The first entry of the file's name, as entriesByName would find it, or -1:
// for a call naming one file (the DIR-file phase makes a thousand of them)
// one pass over the names costs less than building the table.
zip_int64_t entryNamed(zip_t* za, const std::string& fileName) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (name != nullptr && sameLetters(name, fileName)) return i;
  }
  return -1;
}

std::uint32_t entryTime(zip_t* za, zip_int64_t index) {
  zip_stat_t st;
  if (zip_stat_index(za, zip_uint64_t(index), 0, &st) != 0 || (st.valid & ZIP_STAT_MTIME) == 0) return 0;
  // libzip read the stamp as local time; turning it back gives the stamp
  // itself, so both sides of the compare are the same kind of number.
  return dosTimeOf(st.mtime);
}

}  // namespace

namespace {

// The folder an entry's file came from, "" for an entry written without one.
std::string entryFolder(zip_t* za, zip_int64_t index) {
  zip_uint16_t length = 0;
  const zip_uint8_t* data =
      zip_file_extra_field_get_by_id(za, zip_uint64_t(index), folderFieldId, 0, &length, ZIP_FL_CENTRAL);
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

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

// Entries are named without their path, so two folders' files of one name
// would meet in one entry: the entry keeps the folder of its file, and a
// file of another folder goes in under its path. An entry written without
// a folder belongs to the first folder that meets it.
std::vector<Change> planChanges(zip_t* za, Mode mode, const std::vector<Candidate>& files,
                                std::size_t& unchanged) {
  constexpr std::size_t fewFiles = 4;
  std::unordered_map<std::string, zip_int64_t> entries;
  if (files.size() > fewFiles) entries = entriesByName(za);
  auto find = [&](const std::string& name) -> zip_int64_t {
    if (files.size() <= fewFiles) return entryNamed(za, name);
    auto found = entries.find(lowerCase(name));
    return found == entries.end() ? -1 : found->second;
  };
  std::unordered_map<std::string, std::string> takenBy;  // lower-case entry name -> lower-case folder
  std::vector<Change> changes;
  for (const Candidate& file : files) {
    std::string folder = folderOf(file);
    std::string folderKey = lowerCase(folder);
    std::string entryName = file.name;
    zip_int64_t index = find(entryName);
    auto taken = takenBy.find(lowerCase(entryName));
    bool isOtherFolders = false;
    if (taken != takenBy.end()) {
      isOtherFolders = taken->second != folderKey;
    } else if (index >= 0) {
      std::string owner = entryFolder(za, index);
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
      if (mode != Mode::freshen) changes.push_back({&file, -1, -1, entryName, folder});
      continue;
    }
    // Compare at two seconds: a ZIP time stamp holds nothing finer, and a
    // finer compare would replace every entry on every run.
    if (mode == Mode::add || file.dosTime > entryTime(za, index))
      changes.push_back({&file, index, -1, entryName, folder});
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
