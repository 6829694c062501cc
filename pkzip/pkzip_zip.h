// What the archiver's libzip files share.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

#include "pkzip.h"
#include "zip_read.h"

// The first file that could not be opened or read while the archive was
// written, and the DOS error it gave; or the first whose size or time
// changed while it was read.
struct SourceFailure {
  std::string name;
  int dosError = 0;
  bool hasChanged = false;
  std::string hostPath;
};

// One file that goes into the archive, and the entry it replaces.
struct Change {
  const Candidate* file;
  zip_int64_t index;         // the entry it replaces, or -1 for a new entry
  zip_int64_t written = -1;  // its entry; with nothing deleted, the same in the new archive
  std::string entryName;     // the file's name, or its DOS path without the drive
  std::string folder;        // the DOS path of its directory, with the drive
};

// The extra field that records the folder an entry's file came from: its
// DOS path with the drive ("C:\BBS\DOORS"), bytes as the names are. The ID is
// one the ZIP application note leaves to private use; readers skip it.
constexpr zip_uint16_t folderFieldId = 0x444B;

// Opens the archive at `hostPath` with zip_open's flags (ZIP_CREATE for one
// that does not exist yet, ZIP_RDONLY to read it only): the archive, or null
// with `error` set (open_archive.cc). Every open of an archive goes through
// here, the archiver's own new one included.
zip_t* openArchive(const std::string& hostPath, int flags, zip_error_t* error);

// Checks that the archive's end record and central directory agree, and
// with `withLocalHeaders` its local headers too: true, or false after a
// report line that says what disagrees (or why it could not be read).
// `tail` ends that line.
bool isConsistent(const ArchiveTarget& archive, bool withLocalHeaders, const std::string& tail);

// Takes the update lock of the archive (waiting for a run that holds it) and
// removes the temporary files runs killed outright left beside it: 0, with
// `archive.exists` true when there is an archive to build on, or the exit
// code after saying why not.
int lockForUpdate(ArchiveTarget& archive, ArchiveLock& lock);

// The files that go into the archive as `mode` says, each with the entry it
// replaces; `unchanged` counts those whose entry stays (plan.cc).
std::vector<Change> planChanges(zip_t* za, Mode mode, const std::vector<Candidate>& files,
                                std::size_t& unchanged);
// Leaves out the changes whose file cannot be opened now, with a warning
// each, its host path added to `leftOut`: true when one was left out.
bool dropUnreadable(std::vector<Change>& changes, std::vector<std::string>& leftOut);
// Leaves out the files whose name holds a character no DOS name can hold,
// with a warning each: true when one was left out.
bool dropBadNames(std::vector<Candidate>& files);

// Makes the changes in libzip, each entry with its time stamp, attributes and
// method, to be written by zip_close: false when libzip refused one
// (write_entries.cc). `failure` must outlive the archive.
bool writeEntries(zip_t* za, std::vector<Change>& changes, SourceFailure& failure);
// Stores the entries just written that deflate made no smaller, in the
// archive now at `hostPath`; when that fails they stay as they are.
void storeWhatGrew(const std::string& hostPath, const std::vector<Change>& changes);

// A source streaming `file` from disk when libzip writes the archive; it
// notes a failure in `failure`, which must outlive the archive. Null when
// libzip could not make it.
zip_source_t* fileSource(zip_t* archive, const Candidate& file, SourceFailure& failure);

// The archive file at `hostPath` as a source for zip_open_from_source, read
// and rewritten in large blocks (archive_source_posix.cc). A file that does
// not exist yet is a new archive. Null with `error` set when the file can't
// be looked at.
zip_source_t* archiveSource(const std::string& hostPath, zip_error_t* error);
// The archive file's raw bytes for the consistency check: 0 with `file`
// set, to be closed by closeArchiveBytes, or the DOS error of the open.
int openArchiveBytes(const std::string& hostPath, ZipFile& file);
void closeArchiveBytes(ZipFile& file);
