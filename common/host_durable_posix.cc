// The host side of replacing a file durably: a temporary file of a name no
// other program uses, made exclusively and locked, in its directory as the
// walk opened it; the clean-up of the ones a killed program left (the
// runner's and the archiver's alike); the owner and permission bits of the file it
// replaces; and the flushes that put the new file and its name on the disk
// before the program says it is done.
#include "host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos_error.h"

namespace {

// The random part of a temporary name: `length` of `letters`.
std::string randomSuffix(std::string_view letters, std::size_t length) {
  unsigned char bytes[32];
  if (length > sizeof bytes) length = sizeof bytes;
  if (getrandom(bytes, length, GRND_NONBLOCK) != ssize_t(length)) {
    // No entropy yet (early at boot): the clock and the process number still
    // differ between programs, and O_EXCL settles any clash.
    static std::uint64_t counter = 0;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = std::uint64_t(now.tv_nsec) ^ (std::uint64_t(now.tv_sec) << 30) ^
                      (std::uint64_t(getpid()) << 44) ^ (++counter * 0x9E3779B97F4A7C15ULL);
    for (std::size_t i = 0; i < length; ++i) {
      x ^= x >> 33;
      x *= 0xFF51AFD7ED558CCDULL;
      bytes[i] = (unsigned char)(x >> 56);
    }
  }
  std::string suffix;
  for (std::size_t i = 0; i < length; ++i) suffix.push_back(letters[bytes[i] % letters.size()]);
  return suffix;
}

// Eight letters and digits: 62^8 names, so that two programs that start at
// once, or a name left by a killed one, practically never meet.
constexpr std::string_view replaceLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t replaceSuffixLength = 8;

// True when `name` in `dir` still names the file open as `handle`: a
// clean-up that locked and removed it leaves the name gone or on another
// file.
bool isStillNamed(int dir, const std::string& name, int handle) {
  struct stat opened, named;
  return fstat(handle, &opened) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The lock of hostTryLock: 0, or the errno (EWOULDBLOCK while another open
// of the file holds it; anything else: the file system keeps no locks).
int lockNow(int handle) {
  for (;;) {
    if (flock(handle, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int retryingSync(int handle) {
  for (;;) {
    if (fsync(handle) == 0) return 0;
    if (errno == EINTR) continue;
    // A file system that cannot flush this kind of file has nothing to flush.
    return errno == EINVAL ? 0 : hostErrorOf(errno);
  }
}

}  // namespace

int hostCreateUniqueLockedAt(int dir, const std::string& namePrefix, std::string_view letters,
                             std::size_t length, unsigned mode, std::string& madeName, int& handle) {
  bool wasRefused = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = namePrefix + randomSuffix(letters, length);
    int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return hostErrorOf(errno);
    }
    // Between the open and the lock another program's clean-up may have
    // found the file unlocked and locked it, to remove it: then it is not
    // ours to write, and another name is tried. A lock refused on a second
    // new file as well is no such clash: this file system keeps no locks,
    // so no clean-up can take one either and the file is safe unlocked.
    int lockError = lockNow(fd);
    bool keepsNoLocks = lockError != 0 && lockError != EWOULDBLOCK;
    if ((lockError == 0 || (keepsNoLocks && wasRefused)) && isStillNamed(dir, name, fd)) {
      madeName = name;
      handle = fd;
      return 0;
    }
    if (keepsNoLocks) {
      wasRefused = true;
      // Ours, made exclusively: a clean-up that holds it finds the name gone
      // and leaves the rest alone.
      unlinkat(dir, name.c_str(), 0);
    }
    close(fd);
  }
  errno = EEXIST;
  return errorAccessDenied;
}

int hostCreateUniqueLocked(const std::string& prefix, std::string& madePath, int& handle) {
  int dir = -1;
  std::string namePrefix;
  // A missing folder on the way, or the folder itself, is a path that is
  // not found.
  int error = hostOpenParent(prefix, dir, namePrefix);
  std::string name;
  if (error == 0) {
    error = hostCreateUniqueLockedAt(dir, namePrefix, replaceLetters, replaceSuffixLength, 0666, name, handle);
    close(dir);
  }
  if (error == errorFileNotFound) return errorPathNotFound;
  if (error == 0) madePath = prefix.substr(0, prefix.size() - namePrefix.size()) + name;
  return error;
}

int hostMakeUniqueDir(const std::string& prefix, std::string& madePath) {
  int dir = -1;
  std::string namePrefix;
  if (int error = hostOpenParent(prefix, dir, namePrefix); error != 0) return error;
  std::string folder = prefix.substr(0, prefix.size() - namePrefix.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = namePrefix + randomSuffix(replaceLetters, 6);
    if (mkdirat(dir, name.c_str(), 0777) == 0) {
      close(dir);
      madePath = folder + name;
      return 0;
    }
    if (errno != EEXIST) {
      int error = hostErrorOf(errno);
      close(dir);
      return error;
    }
  }
  close(dir);
  return errorAccessDenied;
}

bool hostRemoveUnlockedAt(int dir, const std::string& name) {
  // Looked at before it is opened: opening a device may already do
  // something, and a link is never followed to a file elsewhere.
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // The lock is held until the name is gone, so the file's program cannot
  // have started on it meanwhile; the name is checked to be still this file.
  bool isRemoved = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockNow(fd) == 0 &&
                   isStillNamed(dir, name, fd) && unlinkat(dir, name.c_str(), 0) == 0;
  close(fd);
  return isRemoved;
}

bool hostRemoveUnlocked(const std::string& hostPath) {
  int dir = -1;
  std::string name;
  if (hostOpenParent(hostPath, dir, name) != 0) return false;
  bool isRemoved = hostRemoveUnlockedAt(dir, name);
  close(dir);
  return isRemoved;
}

int hostCopyOwnerAndMode(const std::string& fromPath, int toHandle) {
  struct stat from, to;
  if (lstat(fromPath.c_str(), &from) != 0) return errno == ENOENT ? 0 : hostErrorOf(errno);
  if (!S_ISREG(from.st_mode)) return 0;
  if (fstat(toHandle, &to) != 0) return hostErrorOf(errno);
  // Only what differs is changed: a file system with fixed owners and modes
  // (a FAT partition) refuses any change, but then old and new already agree.
  // The owner goes first, since a change of owner clears set-id bits.
  if (geteuid() == 0 && (from.st_uid != to.st_uid || from.st_gid != to.st_gid) &&
      fchown(toHandle, from.st_uid, from.st_gid) != 0)
    return hostErrorOf(errno);
  if (fstat(toHandle, &to) != 0) return hostErrorOf(errno);
  if ((from.st_mode & 07777) != (to.st_mode & 07777) && fchmod(toHandle, from.st_mode & 07777) != 0)
    return hostErrorOf(errno);
  return 0;
}

int hostSyncFile(int handle) { return retryingSync(handle); }

int hostRenameNew(const std::string& from, const std::string& to) {
  int fromDir = -1, toDir = -1;
  std::string fromName, toName;
  if (int error = hostOpenParent(from, fromDir, fromName); error != 0) return error;
  if (int error = hostOpenParent(to, toDir, toName); error != 0) {
    close(fromDir);
    return error;
  }
  int result = renameat2(fromDir, fromName.c_str(), toDir, toName.c_str(), RENAME_NOREPLACE);
  // A file system without the no-replace rename (exFAT through FUSE): the
  // caller holds the lock of the folder, so a look first leaves no gap that
  // one of its own programs could use.
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    struct stat st;
    if (fstatat(toDir, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else {
      result = renameat(fromDir, fromName.c_str(), toDir, toName.c_str());
    }
  }
  int error = result == 0 ? 0 : hostErrorOf(errno);
  close(fromDir);
  close(toDir);
  return error;
}

int hostSyncDir(const std::string& hostDir) {
  int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return hostErrorOf(errno);
  int error = retryingSync(fd);
  close(fd);
  return error;
}
