// A libzip source that streams one host file through the file layer, block
// by block as libzip asks while it writes the archive. It keeps the DOS error
// of a failed open or read, so that a file that cannot be read is told apart
// from a damaged archive.
#include <zip.h>

#include "dos_file.h"
#include "host.h"
#include "pkzip_zip.h"

struct FileSource {
  const Candidate* file;
  SourceFailure* failure;
  int handle = -1;
  zip_error_t error;
  long long bytesRead = 0;
  OpenFileFacts atOpen;
};

static zip_int64_t fail(FileSource& s, int zipError, int dosError) {
  zip_error_set(&s.error, zipError, 0);
  if (s.failure->name.empty()) {
    s.failure->name = s.file->name;
    s.failure->dosError = dosError;
  }
  return -1;
}

// A file written to while it is read (a log, an upload) would go in as
// neither its old nor its new content: its size or time moves between the
// look when it was chosen, the open and the end of the read.
static bool hasChanged(const FileSource& s) {
  OpenFileFacts now;
  if (!lookUpOpenFile(s.handle, now)) return false;
  return now.size != s.file->size || now.mtime != s.file->mtime || now.size != s.atOpen.size ||
         now.mtime != s.atOpen.mtime || now.mtimeNanoseconds != s.atOpen.mtimeNanoseconds ||
         s.bytesRead > s.file->size;
}

static zip_int64_t changed(FileSource& s) {
  zip_error_set(&s.error, ZIP_ER_READ, 0);
  if (s.failure->name.empty()) {
    s.failure->name = s.file->name;
    s.failure->hostPath = s.file->hostPath;
    s.failure->hasChanged = true;
  }
  return -1;
}

static zip_int64_t fileSourceCallback(void* state, void* data, zip_uint64_t length,
                                      zip_source_cmd_t command) {
  FileSource& s = *static_cast<FileSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      int error = hostOpenRead(s.file->hostPath, s.handle);
      if (error != 0) return fail(s, ZIP_ER_OPEN, error);
      s.bytesRead = 0;
      if (!lookUpOpenFile(s.handle, s.atOpen)) s.atOpen = {s.file->size, s.file->mtime, 0};
      if (hasChanged(s)) return changed(s);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      long got = hostRead(s.handle, data, long(length > (1u << 20) ? (1u << 20) : length));
      if (got < 0) return fail(s, ZIP_ER_READ, int(-got));
      s.bytesRead += got;
      if (got == 0 && s.bytesRead != s.file->size) return changed(s);
      if ((got == 0 || s.bytesRead >= s.file->size) && hasChanged(s)) return changed(s);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      if (s.handle >= 0) hostClose(s.handle);
      s.handle = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s.error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = zip_uint64_t(s.file->size);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, length);
    case ZIP_SOURCE_FREE:
      if (s.handle >= 0) hostClose(s.handle);
      zip_error_fini(&s.error);
      delete &s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

zip_source_t* fileSource(zip_t* archive, const Candidate& file, SourceFailure& failure) {
  FileSource* s = new FileSource{&file, &failure, -1, {}, 0, {}};
  zip_error_init(&s->error);
  zip_source_t* source = zip_source_function(archive, fileSourceCallback, s);
  if (source == nullptr) {
    zip_error_fini(&s->error);
    delete s;
  }
  return source;
}
