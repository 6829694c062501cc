// What the archiver's libzip files share.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

#include "pkzip.h"

// The first file that could not be opened or read while the archive was
// written, and the DOS error it gave.
struct SourceFailure {
  std::string name;
  int dosError = 0;
};

// One file that goes into the archive, and the entry it replaces.
struct Change {
  const Candidate* file;
  zip_int64_t index;         // the entry it replaces, or -1 for a new entry
  zip_int64_t written = -1;  // its entry; with nothing deleted, the same in the new archive
};

// Opens the archive at `hostPath` with zip_open's flags (ZIP_CREATE for one
// that does not exist yet, ZIP_RDONLY to read it only): the archive, or null
// with `error` set (open_archive.cc). Every open of an archive goes through
// here, the archiver's own new one included.
zip_t* openArchive(const std::string& hostPath, int flags, zip_error_t* error);

// The files that go into the archive as `mode` says, each with the entry it
// replaces; `unchanged` counts those whose entry stays (plan.cc).
std::vector<Change> planChanges(zip_t* za, Mode mode, const std::vector<Candidate>& files,
                                std::size_t& unchanged);
// Leaves out the changes whose file cannot be opened now, with a warning
// each: true when one was left out.
bool dropUnreadable(std::vector<Change>& changes);

// Makes the changes in libzip, each entry with its time stamp, attributes and
// method, to be written by zip_close: false when libzip refused one
// (write_entries.cc). `failure` must outlive the archive.
bool writeEntries(zip_t* za, std::vector<Change>& changes, SourceFailure& failure);

// A source streaming `file` from disk when libzip writes the archive; it
// notes a failure in `failure`, which must outlive the archive. Null when
// libzip could not make it.
zip_source_t* fileSource(zip_t* archive, const Candidate& file, SourceFailure& failure);

// The archive file at `hostPath` as a source for zip_open_from_source, read
// and rewritten in large blocks (archive_source_posix.cc). A file that does
// not exist yet is a new archive. Null with `error` set when the file can't
// be looked at.
zip_source_t* archiveSource(const std::string& hostPath, zip_error_t* error);
