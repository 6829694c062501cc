// Writing the entries: each changed file as libzip is to write it, with its
// time stamp, attributes and method.
#include "pkzip_zip.h"

namespace {

// libzip's own default is the slowest level, 9; 6 is what DOS and Info-ZIP
// archivers use, for a few per cent more bytes in a third less time.
constexpr zip_uint32_t deflateLevel = 6;

}  // namespace

bool writeEntries(zip_t* za, std::vector<Change>& changes, SourceFailure& failure) {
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
