// Bringing an archive up to date: decide per file whether it goes in, make
// the changes in libzip, and let zip_close write the new archive to a
// temporary file beside the old one and rename it into place.
#include <zip.h>

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "dos_file.h"
#include "host.h"
#include "pkzip_zip.h"

namespace {

struct Change {
  const Candidate* file;
  zip_int64_t index;  // the entry it replaces, or -1 for a new entry
  zip_int64_t written = -1;  // its entry; with nothing deleted, the same in the new archive
};

std::string padded(const std::string& name, std::size_t width) {
  return name.size() >= width ? name : name + std::string(width - name.size(), ' ');
}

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

std::vector<Change> planChanges(zip_t* za, Mode mode, const std::vector<Candidate>& files,
                                std::size_t& unchanged) {
  constexpr std::size_t fewFiles = 4;
  std::unordered_map<std::string, zip_int64_t> entries;
  if (files.size() > fewFiles) entries = entriesByName(za);
  std::vector<Change> changes;
  for (const Candidate& file : files) {
    zip_int64_t index = -1;
    if (files.size() <= fewFiles) {
      index = entryNamed(za, file.name);
    } else if (auto found = entries.find(lowerCase(file.name)); found != entries.end()) {
      index = found->second;
    }
    if (index < 0) {
      if (mode != Mode::freshen) changes.push_back({&file, -1});
      continue;
    }
    // Compare at two seconds: a ZIP time stamp holds nothing finer, and a
    // finer compare would replace every entry on every run.
    if (mode == Mode::add || file.dosTime > entryTime(za, index))
      changes.push_back({&file, index});
    else
      ++unchanged;
  }
  return changes;
}

// Leaves out the files that cannot be opened now, with a warning each, so
// that one locked file does not stop the rest of the board going in.
bool dropUnreadable(std::vector<Change>& changes) {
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
      anyDropped = true;
    }
  }
  changes.swap(readable);
  return anyDropped;
}

// libzip's own default is the slowest level, 9; 6 is what DOS and Info-ZIP
// archivers use, for a few per cent more bytes in a third less time.
constexpr zip_uint32_t deflateLevel = 6;

bool applyChanges(zip_t* za, std::vector<Change>& changes, SourceFailure& failure) {
  for (Change& c : changes) {
    zip_source_t* source = fileSource(za, *c.file, failure);
    if (source == nullptr) return false;
    zip_int64_t index = c.index;
    if (index < 0) {
      index = zip_file_add(za, c.file->name.c_str(), source, ZIP_FL_ENC_GUESS);
    } else if (zip_file_replace(za, zip_uint64_t(index), source, 0) != 0) {
      index = -1;
    }
    if (index < 0) {
      zip_source_free(source);
      return false;
    }
    c.written = index;
    std::uint32_t stamp = c.file->dosTime;
    if (zip_file_set_dostime(za, zip_uint64_t(index), zip_uint16_t(stamp & 0xFFFF),
                             zip_uint16_t(stamp >> 16), 0) != 0 ||
        zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_DOS, 0x20) != 0 ||
        zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, deflateLevel) != 0)
      return false;
  }
  return true;
}

int cancelOnInterrupt(zip_t*, void*) { return interruptRequested() ? 1 : 0; }

// The exit code for a failed zip_close; libzip has already removed its
// temporary file and the old archive is as it was.
int closeFailure(zip_t* za, const ArchiveTarget& archive, const SourceFailure& failure) {
  zip_error_t* error = zip_get_error(za);
  int code = zip_error_code_zip(error);
  std::string why = zip_error_strerror(error);
  if (code == ZIP_ER_CANCELLED || interruptRequested()) {
    reportLine("Interrupted: " + archive.shownPath + " left as it was");
    return exitInterrupted;
  }
  if (!failure.name.empty()) {
    reportLine("Error: Can't read " + failure.name + " (DOS error " + std::to_string(failure.dosError) +
               "); " + archive.shownPath + " left as it was");
    return exitUnreadableFile;
  }
  if (code == ZIP_ER_TMPOPEN || code == ZIP_ER_WRITE || code == ZIP_ER_RENAME || code == ZIP_ER_CLOSE ||
      code == ZIP_ER_REMOVE) {
    int dosError = dosErrorOf(zip_error_code_system(error));
    reportLine("Error: Can't write " + archive.shownPath + " (" + why + "); left as it was");
    return dosError == errorWriteProtected || dosError == errorAccessDenied ? exitWriteProtected
                                                                            : exitWriteFailed;
  }
  reportLine("Error: " + archive.shownPath + " is damaged (" + why + "); left as it was");
  return exitBadArchive;
}

// The report lines of the entries just written, with the method and the
// share saved, read back from the new archive.
void reportWritten(const ArchiveTarget& archive, const std::vector<Change>& changes) {
  zip_error_t openError;
  zip_error_init(&openError);
  zip_t* za = openArchive(archive.hostPath, ZIP_RDONLY, &openError);
  zip_error_fini(&openError);
  for (const Change& c : changes) {
    std::string line = c.index < 0 ? "  Adding: " : "Updating: ";
    line += padded(c.file->name, 12);
    zip_stat_t st;
    if (za != nullptr && zip_stat_index(za, zip_uint64_t(c.written), 0, &st) == 0) {
      long long saved = 0;
      if (st.size > 0 && st.comp_size < st.size)
        saved = (long long)((st.size - st.comp_size) * 100 / st.size);
      line += st.comp_method == ZIP_CM_STORE ? "  Storing " : "  Deflating ";
      line += '(';
      line += std::to_string(saved);
      line += "%), done.";
    } else {
      line += "  done.";
    }
    reportLine(line);
  }
  if (za != nullptr) zip_discard(za);
}

}  // namespace

zip_t* openArchive(const std::string& hostPath, int flags, zip_error_t* error) {
  zip_source_t* source = archiveSource(hostPath, error);
  if (source == nullptr) return nullptr;
  zip_t* za = zip_open_from_source(source, flags, error);
  if (za == nullptr) zip_source_free(source);
  return za;
}

int updateArchive(const Options& options, const ArchiveTarget& archive,
                  const std::vector<Candidate>& files) {
  if (!archive.exists && options.mode == Mode::freshen) {
    reportLine("Error: " + archive.shownPath + " not found: nothing to freshen");
    return exitNoArchive;
  }
  // No ZIP_CHECKCONS: it reads every local header on every run, half again
  // the cost of a run that changes nothing on an archive of a thousand DIR
  // files. Writing reads those headers anyway and stops at a bad one.
  zip_error_t openError;
  zip_error_init(&openError);
  zip_t* za = openArchive(archive.hostPath, archive.exists ? 0 : ZIP_CREATE, &openError);
  if (za == nullptr) {
    reportLine("Error: " + archive.shownPath + " is not a ZIP file or can't be read (" +
               zip_error_strerror(&openError) + "); left as it was");
    zip_error_fini(&openError);
    return exitBadArchive;
  }
  zip_error_fini(&openError);
  std::size_t unchanged = 0;
  std::vector<Change> changes = planChanges(za, options.mode, files, unchanged);
  int quietExit = dropUnreadable(changes) ? exitUnreadableFile : exitOk;
  if (changes.empty()) {
    zip_discard(za);
    reportLine("Nothing to do: " + archive.shownPath + " is up to date.");
    return quietExit;
  }
  if (archive.isWriteProtected || (archive.exists && hostLookUp(archive.hostPath).isReadOnly)) {
    zip_discard(za);
    reportLine("Error: " + archive.shownPath + " is on a write-protected disk or read-only");
    return exitWriteProtected;
  }
  SourceFailure failure;
  if (!applyChanges(za, changes, failure)) {
    reportLine(std::string("Error: ") + zip_strerror(za));
    zip_discard(za);
    return exitWriteFailed;
  }
  zip_register_cancel_callback_with_state(za, cancelOnInterrupt, nullptr, nullptr);
  if (interruptRequested()) {
    zip_discard(za);
    reportLine("Interrupted: " + archive.shownPath + " left as it was");
    return exitInterrupted;
  }
  if (zip_close(za) != 0) {
    int code = closeFailure(za, archive, failure);
    zip_discard(za);
    return code;
  }
  reportWritten(archive, changes);
  std::size_t added = 0;
  for (const Change& c : changes)
    if (c.index < 0) ++added;
  reportLine("Added " + std::to_string(added) + ", updated " + std::to_string(changes.size() - added) +
             ", unchanged " + std::to_string(unchanged) + ": " + archive.shownPath + " is complete.");
  return quietExit;
}
