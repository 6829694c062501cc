// Writing the entries: each changed file as libzip is to write it, with its
// time stamp, attributes and method.
#include "pkzip_zip.h"

namespace {

// libzip's own default is the slowest level, 9; 6 is what DOS and Info-ZIP
// archivers use, for a few per cent more bytes in a third less time.
constexpr zip_uint32_t deflateLevel = 6;
constexpr long long smallFileSize = 4096;

// As Info-ZIP records them, made by Unix: the mode in the high half, the DOS
// attributes in the low byte (archive; read-only when the owner may not
// write), so that DOS and Unix readers both restore what was backed up.
constexpr std::uint32_t dosReadOnly = 0x01, dosArchive = 0x20;
constexpr unsigned ownerWrite = 0200;

std::uint32_t externalAttributesOf(const Candidate& file) {
  std::uint32_t dos = dosArchive | ((file.mode & ownerWrite) == 0 ? dosReadOnly : 0);
  return std::uint32_t(file.mode & 0xFFFF) << 16 | dos;
}

bool setEntryFacts(zip_t* za, zip_uint64_t index, const Candidate& file, zip_int32_t method,
                   zip_uint32_t level) {
  std::uint32_t stamp = file.dosTime;
  return zip_file_set_dostime(za, index, zip_uint16_t(stamp & 0xFFFF), zip_uint16_t(stamp >> 16), 0) == 0 &&
         zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, externalAttributesOf(file)) == 0 &&
         zip_set_file_compression(za, index, method, level) == 0;
}

bool setFolder(zip_t* za, zip_uint64_t index, const std::string& folder) {
  zip_flags_t where = ZIP_FL_CENTRAL | ZIP_FL_LOCAL;
  zip_uint16_t field = zip_file_extra_fields_count_by_id(za, index, folderFieldId, where) > 0 ? 0 : ZIP_EXTRA_FIELD_NEW;
  return zip_file_extra_field_set(za, index, folderFieldId, field, reinterpret_cast<const zip_uint8_t*>(folder.data()),
                                  zip_uint16_t(folder.size()), where) == 0;
}

}  // namespace

bool writeEntries(zip_t* za, std::vector<Change>& changes, SourceFailure& failure) {
  for (Change& c : changes) {
    zip_source_t* source = fileSource(za, *c.file, failure);
    if (source == nullptr) return false;
    zip_int64_t index = c.index;
    if (index < 0) {
      index = zip_file_add(za, c.entryName.c_str(), source, ZIP_FL_ENC_GUESS);
    } else if (zip_file_replace(za, zip_uint64_t(index), source, 0) != 0) {
      index = -1;
    }
    if (index < 0) {
      zip_source_free(source);
      return false;
    }
    c.written = index;
    // libzip stores a file it reads in one piece when deflate does not make
    // it smaller: for a small file that saves writing the archive again.
    zip_int32_t method = c.file->size <= smallFileSize ? ZIP_CM_DEFAULT : ZIP_CM_DEFLATE;
    if (!setEntryFacts(za, zip_uint64_t(index), *c.file, method, deflateLevel)) return false;
    if (!c.folder.empty() && !setFolder(za, zip_uint64_t(index), c.folder)) return false;
  }
  return true;
}

// libzip decides on deflate before it has seen the data, so the entries
// that came out no smaller are written once more, stored, from their own
// bytes in the new archive: what the files held when they were read.
void storeWhatGrew(const std::string& hostPath, const std::vector<Change>& changes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* written = openArchive(hostPath, ZIP_RDONLY, &error);
  zip_t* za = written == nullptr ? nullptr : openArchive(hostPath, 0, &error);
  zip_error_fini(&error);
  bool anyStored = false;
  for (const Change& c : changes) {
    zip_stat_t st;
    if (za == nullptr || zip_stat_index(written, zip_uint64_t(c.written), 0, &st) != 0 ||
        st.comp_method != ZIP_CM_DEFLATE || st.comp_size < st.size)
      continue;
    zip_source_t* bytes = zip_source_zip(za, written, zip_uint64_t(c.written), 0, 0, -1);
    if (bytes == nullptr) continue;
    if (zip_file_replace(za, zip_uint64_t(c.written), bytes, 0) != 0) {
      zip_source_free(bytes);
      continue;
    }
    if (!setEntryFacts(za, zip_uint64_t(c.written), *c.file, ZIP_CM_STORE, 0)) {
      zip_unchange(za, zip_uint64_t(c.written));
      continue;
    }
    anyStored = true;
  }
  if (za != nullptr && (!anyStored || zip_close(za) != 0)) zip_discard(za);
  if (written != nullptr) zip_discard(written);
}
