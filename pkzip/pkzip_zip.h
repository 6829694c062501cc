// What the archiver's libzip files share.
#pragma once

#include <zip.h>

#include <string>

#include "pkzip.h"

// The first file that could not be opened or read while the archive was
// written, and the DOS error it gave.
struct SourceFailure {
  std::string name;
  int dosError = 0;
};

// A source streaming `file` from disk when libzip writes the archive; it
// notes a failure in `failure`, which must outlive the archive. Null when
// libzip could not make it.
zip_source_t* fileSource(zip_t* archive, const Candidate& file, SourceFailure& failure);

// The archive file at `hostPath` as a source for zip_open_from_source, read
// and rewritten in large blocks (archive_source_posix.cc). A file that does
// not exist yet is a new archive. Null with `error` set when the file can't
// be looked at.
zip_source_t* archiveSource(const std::string& hostPath, zip_error_t* error);
// Opens the archive at `hostPath` through archiveSource with zip_open's
// flags: the archive, or null with `error` set (update.cc).
zip_t* openArchive(const std::string& hostPath, int flags, zip_error_t* error);
