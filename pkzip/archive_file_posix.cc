// The archive files on the host: the old archive's bytes for the reader, and
// the new archive written beside it in blocks of a megabyte, the unchanged
// entries copied in the kernel (copy_file_range: a reflink where the file
// system can), flushed to the disk and put in place by one rename.
//
// The new archive is built in ".NAME.kestrel-XXXXXX" beside the old one
// with the old one's permissions (and owner, for root); a new archive goes
// in only where none has appeared meanwhile. It is flushed before the rename and the
// directory after, so that a power cut leaves the old archive or the new
// one, whole. The old archive is only ever read.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <memory>

#include "dos_error.h"
#include "host.h"
#include "pkzip_zip.h"

namespace {

constexpr std::size_t blockSize = 1 << 20;

int fdOf(const ZipFile& file) { return int(reinterpret_cast<std::intptr_t>(file.context)); }

int readArchiveBytes(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  int error = hostReadAt(int(reinterpret_cast<std::intptr_t>(context)), (long long)offset, buffer, long(size));
  // Past the end: the archive is shorter than it was a moment ago, as a
  // failing disk would have it.
  return error == errorReadPastEnd ? errorDriveNotReady : error;
}

bool writeAt(int fd, const char* bytes, std::size_t size, std::uint64_t offset) {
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
    offset += std::uint64_t(n);
  }
  return true;
}

// The disk starts writing what has been written once this much is waiting,
// while the rest is copied and deflated, so that the flush before the
// rename finds little left to do.
constexpr std::uint64_t writeBehindStep = 8 << 20;

// `synced` is where the disk was last asked to write up to.
void writeBehind(int fd, std::uint64_t& synced, std::uint64_t end) {
  if (end - synced < writeBehindStep) return;
  // Only a hint: the flush before the rename is what makes it durable.
  (void)sync_file_range(fd, off_t(synced), off_t(end - synced), SYNC_FILE_RANGE_WRITE);
  synced = end;
}

// The first failure is the one reported: its DOS error, and the host's own
// words for it.
bool failed(NewArchive& a, int e) {
  if (a.dosError != 0) return false;
  if (e == 0) e = EIO;
  a.dosError = hostErrorOf(e);
  a.why = std::strerror(e);
  return false;
}

int failure(NewArchive& a, int e) {
  failed(a, e);
  return a.dosError;
}

bool flushBuffer(NewArchive& a) {
  if (a.buffer.empty()) return true;
  bool isDone = writeAt(a.out, a.buffer.data(), a.buffer.size(), a.bufferStart);
  a.bufferStart += a.buffer.size();
  a.buffer.clear();
  if (!isDone) return failed(a, errno);
  writeBehind(a.out, a.syncedTo, a.bufferStart);
  return true;
}

// Failing to flush the directory leaves the rename as durable as the file
// system makes it; the archive itself is already on the disk. The directory
// is the one the rename went by.
void syncFolder(int folder) {
  int dir = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  while (fsync(dir) != 0 && errno == EINTR) {
  }
  close(dir);
}

}  // namespace

int openArchiveBytes(const std::string& hostPath, ZipFile& file) {
  int fd = -1;
  if (int error = openArchiveFile(hostPath, fd); error != 0) return error;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = hostErrorOf(errno);
    close(fd);
    return error;
  }
  file.readAt = readArchiveBytes;
  file.context = reinterpret_cast<void*>(std::intptr_t(fd));
  file.size = std::uint64_t(st.st_size);
  return 0;
}

void closeArchiveBytes(ZipFile& file) {
  if (file.readAt != nullptr) close(fdOf(file));
  file = {};
}

// ".NAME.kestrel-XXXXXX", made anew with O_EXCL until a name is free.
// Hidden: one left behind by a run killed outright is never taken for a
// board file, by this archiver or by the runner's searches, and the next run
// removes it. It holds an flock while it is written, so that no run takes it
// for one of those. Made in the archive's directory as the drive walk opened
// it, which the rename later goes by too: a directory on the way swapped for
// a link meanwhile leads nowhere else.
int createNewArchive(const std::string& hostPath, bool exists, NewArchive& a) {
  a = NewArchive{};
  a.hostPath = hostPath;
  // The folder was there a moment ago, when the archive was looked for:
  // said in the words of an open that finds it gone or closed.
  if (int error = hostOpenParent(hostPath, a.folder, a.name); error != 0)
    return failure(a, error == errorFileNotFound || error == errorPathNotFound ? ENOENT : EACCES);
  struct stat old;
  if (exists && fstatat(a.folder, a.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return failure(a, errno);
  std::string prefix = tempPrefixOf(hostPath);
  std::string namePrefix = prefix.substr(prefix.rfind('/') + 1);
  std::string name;
  int fd = -1;
  if (hostCreateUniqueLockedAt(a.folder, namePrefix, tempNameLetters, tempSuffixLength,
                               exists ? unsigned(old.st_mode & 07777) : 0666, name, fd) != 0)
    return failure(a, errno);
  struct stat st;
  if (exists && fstat(fd, &st) == 0) {
    // open() applies the umask; the new archive keeps the old one's bits,
    // and its owner when root makes it (chown clears set-id bits first).
    if (geteuid() == 0 && (st.st_uid != old.st_uid || st.st_gid != old.st_gid))
      (void)fchown(fd, old.st_uid, old.st_gid);
    (void)fchmod(fd, old.st_mode & 07777);
  }
  a.out = fd;
  a.tempName = name;
  a.tempPath = prefix.substr(0, prefix.rfind('/') + 1) + name;
  a.buffer.reserve(blockSize);
  return 0;
}

bool appendToArchive(NewArchive& a, const void* bytes, std::size_t size) {
  if (a.dosError != 0) return false;
  const char* data = static_cast<const char*>(bytes);
  if (a.buffer.size() + size > blockSize && !flushBuffer(a)) return false;
  if (size >= blockSize) {
    if (!writeAt(a.out, data, size, a.size)) return failed(a, errno);
    a.size += size;
    a.bufferStart = a.size;
    writeBehind(a.out, a.syncedTo, a.size);
    return true;
  }
  a.buffer.append(data, size);
  a.size += size;
  return true;
}

bool patchArchive(NewArchive& a, std::uint64_t offset, const void* bytes, std::size_t size) {
  if (a.dosError != 0) return false;
  const char* data = static_cast<const char*>(bytes);
  // The part that is still in the buffer is changed there.
  std::size_t before = offset >= a.bufferStart ? 0 : std::size_t(std::min<std::uint64_t>(size, a.bufferStart - offset));
  if (before > 0 && !writeAt(a.out, data, before, offset)) return failed(a, errno);
  if (before < size) std::memcpy(a.buffer.data() + (offset + before - a.bufferStart), data + before, size - before);
  return true;
}

bool cutArchive(NewArchive& a, std::uint64_t offset) {
  if (!flushBuffer(a)) return false;
  a.size = a.bufferStart = offset;
  if (a.syncedTo > offset) a.syncedTo = offset;
  return true;
}

namespace {

// Copies `length` bytes of `in` at `from` to `out` at `to`, in the kernel
// where it can, asking the disk to write them as they come: 0 or the errno.
int copyRange(int in, int out, std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  bool canCopyInKernel = true;
  std::unique_ptr<char[]> block;
  std::uint64_t copied = 0, synced = to;
  while (copied < length) {
    if (hostBreakRequested()) return EINTR;
    std::size_t chunk = length - copied > 16 * blockSize ? 16 * blockSize : std::size_t(length - copied);
    ssize_t n = -1;
    if (canCopyInKernel) {
      off_t source = off_t(from + copied), target = off_t(to + copied);
      n = copy_file_range(in, &source, out, &target, chunk, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        canCopyInKernel = false;
        continue;
      }
    } else {
      if (!block) block.reset(new char[blockSize]);
      std::size_t piece = chunk > blockSize ? blockSize : chunk;
      n = pread(in, block.get(), piece, off_t(from + copied));
      if (n > 0 && !writeAt(out, block.get(), std::size_t(n), to + copied)) return errno;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    copied += std::uint64_t(n);
    writeBehind(out, synced, to + copied);
  }
  return 0;
}

int copyRuns(int in, int out, const std::vector<CopyRun>& runs) {
  for (const CopyRun& r : runs)
    if (int e = copyRange(in, out, r.from, r.to, r.length)) return e;
  return 0;
}

}  // namespace

struct Copying {
  pthread_t thread;
  int in, out;
  std::vector<CopyRun> runs;
  int hostError;  // read once joined
};

namespace {

void* copyOnThread(void* context) {
  auto* copying = static_cast<Copying*>(context);
  copying->hostError = copyRuns(copying->in, copying->out, copying->runs);
  return nullptr;
}

}  // namespace

bool copyRunsIntoArchive(NewArchive& a, const ZipFile& from, const std::vector<CopyRun>& runs, bool isAlongside) {
  if (!finishCopies(a) || !flushBuffer(a)) return false;
  std::uint64_t end = a.size;
  for (const CopyRun& r : runs) end = r.to + r.length;
  // Blocks taken in one go, before the copy, cost less than page by page as
  // it writes (a quarter less for an upload archive). Only a hint: where the
  // file system cannot, or the disk is full, the copy says so itself.
  if (end > a.size) (void)fallocate(a.out, 0, off_t(a.size), off_t(end - a.size));
  if (!isAlongside) {
    if (int e = copyRuns(fdOf(from), a.out, runs)) return failed(a, e);
  } else {
    // The thread owns the file's bytes before `end`; the caller writes only
    // after it.
    auto* copying = new Copying{{}, fdOf(from), a.out, runs, 0};
    if (int e = pthread_create(&copying->thread, nullptr, copyOnThread, copying); e != 0) {
      delete copying;
      return failed(a, e);
    }
    a.copying = copying;
  }
  a.size = a.bufferStart = a.syncedTo = end;
  return true;
}

bool finishCopies(NewArchive& a) {
  Copying* copying = a.copying;
  if (copying == nullptr) return true;
  pthread_join(copying->thread, nullptr);
  int e = copying->hostError;
  delete copying;
  a.copying = nullptr;
  return e == 0 || failed(a, e);
}

bool newArchiveBytes(NewArchive& a, ZipFile& file) {
  if (!finishCopies(a) || !flushBuffer(a)) return false;
  file.readAt = readArchiveBytes;
  file.context = reinterpret_cast<void*>(std::intptr_t(a.out));
  file.size = a.size;
  return true;
}

NamingWay namingWayAfter(NamingWay failed, int hostErrno) {
  switch (failed) {
    case NamingWay::noReplaceRename:
      return hostErrno == EINVAL || hostErrno == ENOSYS ? NamingWay::hardLink : NamingWay::none;
    case NamingWay::hardLink:
      return hostErrno == EPERM || hostErrno == EOPNOTSUPP || hostErrno == ENOSYS ? NamingWay::renameUnderLock
                                                                                  : NamingWay::none;
    case NamingWay::renameUnderLock:
    case NamingWay::none:
      break;
  }
  return NamingWay::none;
}

namespace {

// The rename of a file system that has neither a rename that refuses a
// taken name nor hard links, under an flock on the directory that every run
// naming a new archive this way takes: the name is looked at and taken
// while no other such run can. Held only for the look and the rename, so a
// run that meets it waits a moment. 0 or the errno.
int renameUnderFolderLock(NewArchive& a) {
  int dir = openat(a.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (flock(dir, LOCK_EX | LOCK_NB) != 0) {
    // A file system without locks: then no run holds one either.
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (hostBreakRequested() || now.tv_sec - start.tv_sec >= 10) {
      close(dir);
      return hostBreakRequested() ? EINTR : EWOULDBLOCK;
    }
    timespec pause = {0, 20 * 1000000};
    nanosleep(&pause, nullptr);
  }
  struct stat st;
  int e = 0;
  if (fstatat(a.folder, a.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) e = EEXIST;
  else if (errno != ENOENT) e = errno;
  else if (renameat(a.folder, a.tempName.c_str(), a.folder, a.name.c_str()) != 0) e = errno;
  close(dir);
  return e;
}

int takenNames = 0;

// Puts a new archive in place, only where no file of its name is: the run
// that put one there meanwhile would lose its files, so this one starts
// over as an update (EEXIST). 0 or the errno of the last way tried.
int nameNewArchive(NewArchive& a) {
  for (NamingWay way = NamingWay::noReplaceRename;;) {
    int e = 0;
    switch (way) {
      case NamingWay::noReplaceRename:
        if (renameat2(a.folder, a.tempName.c_str(), a.folder, a.name.c_str(), RENAME_NOREPLACE) != 0) e = errno;
        break;
      case NamingWay::hardLink:
        if (linkat(a.folder, a.tempName.c_str(), a.folder, a.name.c_str(), 0) != 0) e = errno;
        else (void)unlinkat(a.folder, a.tempName.c_str(), 0);
        break;
      case NamingWay::renameUnderLock:
        e = renameUnderFolderLock(a);
        break;
      case NamingWay::none:
        return EEXIST;
    }
    if (e == 0) return 0;
    way = namingWayAfter(way, e);
    if (way == NamingWay::none) {
      if (e == EEXIST) ++takenNames;
      return e;
    }
  }
}

}  // namespace

namespace {

// True when the archive's path still leads to the directory the new archive
// was made in.
bool isStillThere(const NewArchive& a) {
  int now = -1;
  std::string name;
  if (hostOpenParent(a.hostPath, now, name) != 0) return false;
  struct stat made, named;
  bool isSame = fstat(a.folder, &made) == 0 && fstat(now, &named) == 0 && made.st_dev == named.st_dev &&
                made.st_ino == named.st_ino;
  close(now);
  return isSame;
}

}  // namespace

int newArchiveNamesTaken() { return takenNames; }

int commitNewArchive(NewArchive& a, bool replacing) {
  if (!finishCopies(a) || !flushBuffer(a)) return a.dosError;
  // A stored entry written over a deflated one may leave the file longer
  // than the archive.
  if (ftruncate(a.out, off_t(a.size)) != 0 || fsync(a.out) != 0) return failure(a, errno);
  // The temporary file stays open, and locked, until it has its new name.
  // A folder moved (or a medium taken out) meanwhile is no longer where the
  // archive is: the new one is not put wherever the folder went.
  int e = isStillThere(a) ? 0 : ENOENT;
  if (e == 0)
    e = replacing ? (renameat(a.folder, a.tempName.c_str(), a.folder, a.name.c_str()) == 0 ? 0 : errno)
                    : nameNewArchive(a);
  if (e != 0) {
    a.isNameTaken = !replacing && e == EEXIST;
    return failure(a, e);
  }
  a.tempPath.clear();
  a.tempName.clear();
  syncFolder(a.folder);
  close(a.folder);
  a.folder = -1;
  // Its lock is now the archive's: a run that opens the new archive waits
  // until this update has ended.
  holdUntilUnlock(a.out);
  a.out = -1;
  return 0;
}

void failReadingBack(NewArchive& a) { failed(a, EIO); }

void dropNewArchive(NewArchive& a) {
  // Not a byte more is written to a file that is closed (and whose number
  // the next open may take).
  (void)finishCopies(a);
  if (a.out >= 0) close(a.out);
  a.out = -1;
  if (!a.tempName.empty() && a.folder >= 0) unlinkat(a.folder, a.tempName.c_str(), 0);
  if (a.folder >= 0) close(a.folder);
  a.folder = -1;
  a.tempPath.clear();
  a.tempName.clear();
  a.buffer.clear();
}
