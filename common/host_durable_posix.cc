// The host side of replacing a file durably: a temporary file of a name no
// other program uses, made exclusively and locked; the clean-up of the ones
// a killed program left; the owner and permission bits of the file it
// replaces; and the flushes that put the new file and its name on the disk
// before the program says it is done.
#include "host.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "dos_error.h"

namespace {

// Eight letters and digits: 62^8 names, so that two programs that start at
// once, or a name left by a killed one, practically never meet.
std::string randomSuffix() {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    // No entropy yet (early at boot): the clock and the process number still
    // differ between programs, and O_EXCL settles any clash.
    static std::uint64_t counter = 0;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = std::uint64_t(now.tv_nsec) ^ (std::uint64_t(now.tv_sec) << 30) ^
                      (std::uint64_t(getpid()) << 44) ^ (++counter * 0x9E3779B97F4A7C15ULL);
    for (unsigned char& b : bytes) {
      x ^= x >> 33;
      x *= 0xFF51AFD7ED558CCDULL;
      b = (unsigned char)(x >> 56);
    }
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix.push_back(digits[b % 62]);
  return suffix;
}

// True when `hostPath` still names the file open as `handle`: a clean-up
// that locked and removed it leaves the name gone or on another file.
bool isStillNamed(int handle, const std::string& hostPath) {
  struct stat opened, named;
  if (fstat(handle, &opened) != 0 || lstat(hostPath.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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

int hostCreateUniqueLocked(const std::string& prefix, std::string& madePath, int& handle) {
  bool wasRefused = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix + randomSuffix();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      // A missing directory on the way is a path that is not found.
      return hostErrorOf(errno, HostFailure::onTheWay);
    }
    // Between the open and the lock another program's clean-up may have
    // found the file unlocked and locked it, to remove it: then it is not
    // ours to write, and another name is tried. A lock refused on a second
    // new file as well is no such clash: this file system keeps no locks,
    // so no clean-up can take one either and the file is safe unlocked.
    bool isLocked = hostTryLock(fd) == 0;
    if ((isLocked || wasRefused) && isStillNamed(fd, path)) {
      madePath = path;
      handle = fd;
      return 0;
    }
    if (!isLocked) {
      wasRefused = true;
      // Ours, made exclusively: a clean-up that holds it finds the name gone
      // and leaves the rest alone.
      unlink(path.c_str());
    }
    close(fd);
  }
  return errorAccessDenied;
}

bool hostRemoveUnlocked(const std::string& hostPath) {
  // Looked at before it is opened: opening a device may already do
  // something, and a link is never followed to a file elsewhere.
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool isRemoved = false;
  // The lock is held until the name is gone, so the file's program cannot
  // have started on it meanwhile; the name is checked to be still this file.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && hostTryLock(fd) == 0 &&
      isStillNamed(fd, hostPath))
    isRemoved = unlink(hostPath.c_str()) == 0;
  close(fd);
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

int hostSyncDir(const std::string& hostDir) {
  int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return hostErrorOf(errno);
  int error = retryingSync(fd);
  close(fd);
  return error;
}
