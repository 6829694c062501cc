// The archive file as libzip reads and rewrites it. libzip's own file source
// goes through stdio: a seek before every 4 KB block read and a 4 KB block
// per write, about 7,800 system calls to rewrite 32 MB, and a temporary name
// drawn from the crypto library, which reads its whole configuration first.
// This one reads and writes in blocks of a megabyte and, when the start of
// the archive stays as it is, copies that start in the kernel.
//
// What libzip sees is what its file source gives: the same errors (with the
// errno) for the same failures, an empty file is not an archive, the new
// archive is built in ".NAME.XXXXXX" beside the old one with the old one's
// permissions (and owner, for root) and put in place by one rename (a new
// archive only where none has appeared meanwhile), and a rollback removes
// it. It is flushed to the disk before the rename and the directory after,
// so that a power cut leaves the old archive or the new one, whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host.h"
#include "pkzip_zip.h"

namespace {

constexpr std::size_t blockSize = 1 << 20;

struct ArchiveFile {
  std::string hostPath;
  zip_error_t error;
  zip_error_t statError;  // set when the file does not exist
  zip_stat_t stat;
  bool isWritable = false;
  mode_t mode = 0;        // the existing file's, for its successor
  uid_t owner = 0;
  gid_t group = 0;
  bool exists = false;

  int in = -1;
  zip_uint64_t readPos = 0;
  // Left uninitialised: a run that reads only the archive's directory
  // touches only the pages it reads into.
  std::unique_ptr<char[]> readBlock;
  zip_uint64_t readBlockStart = 0;
  std::size_t readBlockLength = 0;

  int out = -1;
  std::string tempPath;
  zip_uint64_t writePos = 0;
  zip_uint64_t writtenSize = 0;  // the end of what has been written
  std::vector<char> writeBlock;  // pending bytes, for writeBlockStart onwards
  zip_uint64_t writeBlockStart = 0;
};

zip_int64_t fail(ArchiveFile& a, int zipError, int sysError) {
  zip_error_set(&a.error, zipError, sysError);
  return -1;
}

bool writeAt(int fd, const char* bytes, std::size_t size, zip_uint64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, bytes, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += n;
    size -= std::size_t(n);
    offset += zip_uint64_t(n);
  }
  return true;
}

bool flushWrites(ArchiveFile& a) {
  if (a.writeBlock.empty()) return true;
  bool isDone = writeAt(a.out, a.writeBlock.data(), a.writeBlock.size(), a.writeBlockStart);
  a.writeBlock.clear();
  return isDone;
}

zip_int64_t readArchive(ArchiveFile& a, char* data, zip_uint64_t length) {
  zip_uint64_t size = a.stat.size;
  if (a.readPos >= size) return 0;
  if (length > size - a.readPos) length = size - a.readPos;
  zip_uint64_t done = 0;
  while (done < length) {
    zip_uint64_t pos = a.readPos + done;
    if (pos >= a.readBlockStart && pos < a.readBlockStart + a.readBlockLength) {
      zip_uint64_t from = pos - a.readBlockStart;
      zip_uint64_t n = a.readBlockLength - from;
      if (n > length - done) n = length - done;
      std::memcpy(data + done, a.readBlock.get() + from, n);
      done += n;
      continue;
    }
    // A read as large as a block goes straight to the caller.
    bool isDirect = length - done >= blockSize;
    char* target = isDirect ? data + done : a.readBlock.get();
    std::size_t want = isDirect ? std::size_t(length - done) : blockSize;
    if (want > size - pos) want = std::size_t(size - pos);
    ssize_t got;
    do got = pread(a.in, target, want, off_t(pos));
    while (got < 0 && errno == EINTR);
    if (got < 0) return fail(a, ZIP_ER_READ, errno);
    if (got == 0) break;  // shorter than it was: libzip sees the end
    if (isDirect) {
      done += zip_uint64_t(got);
    } else {
      a.readBlockStart = pos;
      a.readBlockLength = std::size_t(got);
    }
  }
  a.readPos += done;
  return zip_int64_t(done);
}

zip_int64_t writeArchive(ArchiveFile& a, const char* data, zip_uint64_t length) {
  zip_uint64_t pending = a.writeBlock.size();
  bool isInside = a.writePos >= a.writeBlockStart && a.writePos + length <= a.writeBlockStart + pending;
  if (isInside) {
    // libzip goes back to fill in a local header once its data is written.
    std::memcpy(a.writeBlock.data() + (a.writePos - a.writeBlockStart), data, length);
  } else {
    bool isAppend = pending > 0 && a.writePos == a.writeBlockStart + pending;
    if (!isAppend || pending + length > blockSize) {
      if (!flushWrites(a)) return fail(a, ZIP_ER_WRITE, errno);
      a.writeBlockStart = a.writePos;
    }
    if (length >= blockSize) {
      if (!writeAt(a.out, data, length, a.writePos)) return fail(a, ZIP_ER_WRITE, errno);
    } else {
      a.writeBlock.insert(a.writeBlock.end(), data, data + length);
    }
  }
  a.writePos += length;
  if (a.writePos > a.writtenSize) a.writtenSize = a.writePos;
  return zip_int64_t(length);
}

// ".NAME.XXXXXX", made anew with O_EXCL until a name is free. Hidden: one
// left behind by a run killed outright is never taken for a board file, by
// this archiver or by the runner's searches, and the next run removes it. It
// holds an flock while it is written, so that no run takes it for one of
// those.
zip_int64_t createTemp(ArchiveFile& a) {
  if (interruptRequested()) return fail(a, ZIP_ER_CANCELLED, 0);
  std::string prefix = tempPrefixOf(a.hostPath);
  for (unsigned tries = 0; tries < 100; ++tries) {
    unsigned char random[tempSuffixLength];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random)
      for (unsigned i = 0; i < sizeof random; ++i) random[i] = (unsigned char)((unsigned(getpid()) >> (i * 3)) + tries * 37);
    std::string name = prefix;
    for (unsigned char r : random) name += tempNameLetters[r % 36];
    mode_t mode = a.exists ? a.mode : 0666;
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(a, ZIP_ER_TMPOPEN, errno);
    if (fd < 0) continue;
    // Between the open and the lock a run clearing left files may have
    // taken it for one: then it is gone, and another name is due.
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
      close(fd);
      continue;
    }
    if (a.exists) {
      // open() applies the umask; the new archive keeps the old one's bits,
      // and its owner when root makes it (chown clears set-id bits first).
      if (geteuid() == 0 && (st.st_uid != a.owner || st.st_gid != a.group))
        (void)fchown(fd, a.owner, a.group);
      (void)fchmod(fd, a.mode);
    }
    a.out = fd;
    a.tempPath = name;
    a.writePos = a.writtenSize = 0;
    a.writeBlock.clear();
    a.writeBlock.reserve(blockSize);
    a.writeBlockStart = 0;
    return 0;
  }
  return fail(a, ZIP_ER_TMPOPEN, EEXIST);
}

void dropTemp(ArchiveFile& a) {
  if (a.out >= 0) close(a.out);
  a.out = -1;
  if (!a.tempPath.empty()) unlink(a.tempPath.c_str());
  a.tempPath.clear();
  a.writeBlock.clear();
}

// The new archive starts as the first `length` bytes of the old one, copied
// inside the kernel; libzip writes the rest.
zip_int64_t createTempCopying(ArchiveFile& a, zip_uint64_t length) {
  if (a.in < 0 || length > a.stat.size) return fail(a, ZIP_ER_INVAL, 0);
  if (createTemp(a) != 0) return -1;
  zip_uint64_t copied = 0;
  bool canCopyInKernel = true;
  while (copied < length) {
    if (interruptRequested()) {
      dropTemp(a);
      return fail(a, ZIP_ER_CANCELLED, 0);
    }
    std::size_t chunk = length - copied > 16 * blockSize ? 16 * blockSize : std::size_t(length - copied);
    ssize_t n = -1;
    if (canCopyInKernel) {
      off_t from = off_t(copied), to = off_t(copied);
      n = copy_file_range(a.in, &from, a.out, &to, chunk, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        canCopyInKernel = false;
        continue;
      }
    } else {
      std::size_t piece = chunk > blockSize ? blockSize : chunk;
      n = pread(a.in, a.readBlock.get(), piece, off_t(copied));
      a.readBlockLength = 0;  // the block no longer holds what it says
      if (n > 0 && !writeAt(a.out, a.readBlock.get(), std::size_t(n), copied)) n = -1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      dropTemp(a);
      return fail(a, ZIP_ER_WRITE, e);
    }
    copied += zip_uint64_t(n);
  }
  a.writePos = a.writtenSize = a.writeBlockStart = length;
  return 0;
}

bool opensAgain(const std::string& hostPath) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* za = openArchive(hostPath, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (za == nullptr) return false;
  zip_discard(za);
  return true;
}

void syncDirectoryOf(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

zip_int64_t commit(ArchiveFile& a) {
  if (!flushWrites(a) || fsync(a.out) != 0) {
    int e = errno;
    dropTemp(a);
    return fail(a, ZIP_ER_WRITE, e);
  }
  // libzip copies an entry it does not change without reading it, bytes and
  // all, so a damaged entry whose stated size runs over the old directory
  // brings that directory along: the result has two end records and opens
  // nowhere, pkzip included. An archive pkzip cannot open again never
  // replaces the old one.
  if (!opensAgain(a.tempPath)) {
    dropTemp(a);
    return fail(a, ZIP_ER_INCONS, 0);
  }
  // The temporary file stays open, and locked, until it has its new name.
  // A new archive never replaces one that another run put there meanwhile:
  // that run's files would be lost, so this one starts over as an update.
  int renamed = a.exists ? rename(a.tempPath.c_str(), a.hostPath.c_str())
                         : renameat2(AT_FDCWD, a.tempPath.c_str(), AT_FDCWD, a.hostPath.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && !a.exists && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a hard link fails the same way when
    // the name is taken.
    renamed = link(a.tempPath.c_str(), a.hostPath.c_str());
    if (renamed == 0) (void)unlink(a.tempPath.c_str());
  }
  if (renamed != 0) {
    int e = errno;
    dropTemp(a);
    return fail(a, e == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_RENAME, e);
  }
  a.tempPath.clear();
  syncDirectoryOf(a.hostPath);
  // Its lock is now the archive's: a run that opens the new archive waits
  // until this update has ended, the entries written again stored included.
  holdUntilUnlock(a.out);
  a.out = -1;
  return 0;
}

zip_int64_t seekWrite(ArchiveFile& a, void* data, zip_uint64_t length) {
  zip_source_args_seek_t* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &a.error);
  if (args == nullptr) return -1;
  zip_int64_t base = args->whence == SEEK_SET ? 0
                     : args->whence == SEEK_CUR ? zip_int64_t(a.writePos)
                     : args->whence == SEEK_END ? zip_int64_t(a.writtenSize)
                                                : -1;
  if (base < 0 || (args->offset < 0 && -args->offset > base)) return fail(a, ZIP_ER_INVAL, 0);
  a.writePos = zip_uint64_t(base + args->offset);
  return 0;
}

zip_int64_t archiveCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  ArchiveFile& a = *static_cast<ArchiveFile*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS: {
      zip_int64_t bits = a.isWritable ? ZIP_SOURCE_SUPPORTS_WRITABLE : ZIP_SOURCE_SUPPORTS_SEEKABLE;
      bits |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
      if (a.isWritable && a.exists) bits |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_BEGIN_WRITE_CLONING);
      return bits;
    }
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) return fail(a, ZIP_ER_INVAL, 0);
      if (zip_error_code_zip(&a.statError) != ZIP_ER_OK)
        return fail(a, zip_error_code_zip(&a.statError), zip_error_code_system(&a.statError));
      std::memcpy(data, &a.stat, sizeof a.stat);
      return sizeof a.stat;
    }
    case ZIP_SOURCE_OPEN:
      a.in = open(a.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (a.in < 0) return fail(a, ZIP_ER_OPEN, errno);
      a.readPos = 0;
      a.readBlockLength = 0;
      if (!a.readBlock) a.readBlock.reset(new char[blockSize]);
      return 0;
    case ZIP_SOURCE_READ:
      return readArchive(a, static_cast<char*>(data), length);
    case ZIP_SOURCE_CLOSE:
      if (a.in >= 0) close(a.in);
      a.in = -1;
      return 0;
    case ZIP_SOURCE_SEEK: {
      zip_int64_t pos = zip_source_seek_compute_offset(a.readPos, a.stat.size, data, length, &a.error);
      if (pos < 0) return -1;
      a.readPos = zip_uint64_t(pos);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return zip_int64_t(a.readPos);
    case ZIP_SOURCE_BEGIN_WRITE:
      return createTemp(a);
    case ZIP_SOURCE_BEGIN_WRITE_CLONING:
      return createTempCopying(a, length);
    case ZIP_SOURCE_WRITE:
      return writeArchive(a, static_cast<const char*>(data), length);
    case ZIP_SOURCE_SEEK_WRITE:
      return seekWrite(a, data, length);
    case ZIP_SOURCE_TELL_WRITE:
      return zip_int64_t(a.writePos);
    case ZIP_SOURCE_COMMIT_WRITE:
      return commit(a);
    case ZIP_SOURCE_ROLLBACK_WRITE:
      dropTemp(a);
      return 0;
    case ZIP_SOURCE_REMOVE:
      if (unlink(a.hostPath.c_str()) != 0) return fail(a, ZIP_ER_REMOVE, errno);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&a.error, data, length);
    case ZIP_SOURCE_FREE:
      if (a.in >= 0) close(a.in);
      dropTemp(a);
      zip_error_fini(&a.error);
      zip_error_fini(&a.statError);
      delete &a;
      return 0;
    default:
      return fail(a, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip_source_t* archiveSource(const std::string& hostPath, zip_error_t* error) {
  ArchiveFile* a = new ArchiveFile;
  a->hostPath = hostPath;
  zip_error_init(&a->error);
  zip_error_init(&a->statError);
  zip_stat_init(&a->stat);
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      zip_error_set(error, ZIP_ER_READ, errno);
      zip_error_fini(&a->error);
      zip_error_fini(&a->statError);
      delete a;
      return nullptr;
    }
    // zip_open_from_source takes this as "no archive yet".
    zip_error_set(&a->statError, ZIP_ER_READ, ENOENT);
    a->isWritable = true;
  } else {
    a->exists = true;
    a->mode = st.st_mode & 07777;
    a->owner = st.st_uid;
    a->group = st.st_gid;
    a->stat.mtime = st.st_mtime;
    a->stat.valid |= ZIP_STAT_MTIME;
    if (S_ISREG(st.st_mode)) {
      a->stat.size = zip_uint64_t(st.st_size);
      a->stat.valid |= ZIP_STAT_SIZE;
      a->isWritable = true;
    }
  }
  zip_source_t* source = zip_source_function_create(archiveCallback, a, error);
  if (source == nullptr) {
    zip_error_fini(&a->error);
    zip_error_fini(&a->statError);
    delete a;
  }
  return source;
}

namespace {

int readArchiveBytes(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  int fd = int(reinterpret_cast<std::intptr_t>(context));
  while (size > 0) {
    ssize_t n = pread(fd, buffer, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dosErrorOf(errno);
    if (n == 0) return dosErrorOf(EIO);  // shorter than it was a moment ago
    buffer += n;
    size -= std::size_t(n);
    offset += std::uint64_t(n);
  }
  return 0;
}

}  // namespace

int openArchiveBytes(const std::string& hostPath, ZipFile& file) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return dosErrorOf(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return dosErrorOf(e);
  }
  file.readAt = readArchiveBytes;
  file.context = reinterpret_cast<void*>(std::intptr_t(fd));
  file.size = std::uint64_t(st.st_size);
  return 0;
}

void closeArchiveBytes(ZipFile& file) {
  if (file.readAt != nullptr) close(int(reinterpret_cast<std::intptr_t>(file.context)));
  file = {};
}
