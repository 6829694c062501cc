// Opening an archive: the one place every read of an archive starts.
#include "pkzip_zip.h"

zip_t* openArchive(const std::string& hostPath, int flags, zip_error_t* error) {
  zip_source_t* source = archiveSource(hostPath, error);
  if (source == nullptr) return nullptr;
  zip_t* za = zip_open_from_source(source, flags, error);
  if (za == nullptr) zip_source_free(source);
  return za;
}
