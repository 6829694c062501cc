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
