// The host side of sharing an archive between runs: the update lock, the
// temporary files of runs that ended without removing theirs, and the facts
// of a file being read. The archive is reached by the path findArchive
// settled, through the directory the drive walk opens, never through a link
// at its own name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "dos_error.h"
#include "dos_file.h"
#include "host.h"
#include "pkzip.h"

namespace {

// What marks a temporary file as this program's, after the archive's name.
constexpr const char tempMark[] = ".kestrel-";

bool isTempName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + tempSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i)
    if (std::string_view(tempNameLetters).find(name[i]) == std::string_view::npos) return false;
  return true;
}

std::vector<int> placedArchives;
// The look-alikes already named in this run's report.
std::vector<std::string> namedLookAlikes;

void sleepMilliseconds(long milliseconds) {
  timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR && !hostBreakRequested()) {
  }
}

// True when `name` in `dir` is the file open as `fd`.
bool isStillNamed(int dir, const std::string& name, int fd) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string shown(const std::string& hostDir, const std::string& name) {
  std::string hostPath = hostDir + (hostDir == "/" ? "" : "/") + name;
  std::string dosPath = dosPathOf(hostPath);
  return dosPath.empty() ? hostPath : dosPath;
}

}  // namespace

std::string tempPrefixOf(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return hostPath.substr(0, slash + 1) + "." + hostPath.substr(slash + 1) + tempMark;
}

int openArchiveFile(const std::string& hostPath, int& handle) {
  int dir = -1;
  std::string name;
  // A folder on the way that is not there is no archive; one that cannot
  // be reached is refused.
  if (int error = hostOpenParent(hostPath, dir, name); error != 0)
    return error == errorFileNotFound || error == errorPathNotFound ? errorFileNotFound : errorAccessDenied;
  int fd;
  do fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  // ENXIO: a FIFO without a writer; still no file.
  int error = fd >= 0 ? 0 : hostErrorOf(errno, HostFailure::atOpen);
  close(dir);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return errorAccessDenied;
  }
  if (fd < 0) return error;
  // Reads wait as usual from here on.
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  handle = fd;
  return 0;
}

LockOutcome lockArchive(const std::string& hostPath, int waitSeconds, ArchiveLock& lock) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int fd = -1;
    if (int error = openArchiveFile(hostPath, fd); error != 0)
      return error == errorFileNotFound ? LockOutcome::noArchive : LockOutcome::failed;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        close(fd);
        return LockOutcome::failed;
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (hostBreakRequested()) {
        close(fd);
        return LockOutcome::interrupted;
      }
      if (now.tv_sec - start.tv_sec >= waitSeconds) {
        close(fd);
        return LockOutcome::timedOut;
      }
      sleepMilliseconds(50);
    }
    // The run we waited for may have put a new archive in place: the lock
    // is on the file it replaced, and this run must build on the new one.
    int dir = -1;
    std::string name;
    bool isCurrent = hostOpenParent(hostPath, dir, name) == 0 && isStillNamed(dir, name, fd);
    if (dir >= 0) close(dir);
    if (isCurrent) {
      lock.handle = fd;
      return LockOutcome::held;
    }
    close(fd);
  }
}

void unlockArchive(ArchiveLock& lock) {
  if (lock.handle >= 0) close(lock.handle);
  lock.handle = -1;
  for (int handle : placedArchives) close(handle);
  placedArchives.clear();
}

void holdUntilUnlock(int handle) { placedArchives.push_back(handle); }

int removeLeftTemps(const std::string& hostPath) {
  int dir = -1;
  std::string archiveName;
  if (hostOpenParent(hostPath, dir, archiveName) != 0) return 0;
  std::size_t slash = hostPath.rfind('/');
  std::string hostDir = slash == 0 ? "/" : hostPath.substr(0, slash);
  int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed < 0 ? nullptr : fdopendir(listed);
  if (d == nullptr) {
    if (listed >= 0) close(listed);
    close(dir);
    return 0;
  }
  std::string ours = "." + archiveName + tempMark;
  // What earlier versions named their temporary files: an operator's
  // ".GFILES.ZIP.backup" fits it as well, so it is only ever named.
  std::string older = "." + archiveName + ".";
  int removed = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (isTempName(name, ours)) {
      // A run still writing it holds its lock; one that was killed holds
      // nothing any more.
      if (hostRemoveUnlockedAt(dir, name)) {
        ++removed;
        reportLine("Removed " + shown(hostDir, name) + ", left by a run that was ended before it was done");
      }
    } else if (isTempName(name, older)) {
      std::string path = hostDir + "/" + name;
      if (std::find(namedLookAlikes.begin(), namedLookAlikes.end(), path) != namedLookAlikes.end()) continue;
      namedLookAlikes.push_back(path);
      reportLine("Note: " + shown(hostDir, name) +
                 " is left as it is: a file of yours, or one an older version left when it was killed (remove it then)");
    }
  }
  closedir(d);
  close(dir);
  return removed;
}

bool lookUpOpenFile(int handle, OpenFileFacts& facts) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  facts.size = st.st_size;
  facts.mtime = st.st_mtim.tv_sec;
  facts.mtimeNanoseconds = st.st_mtim.tv_nsec;
  return true;
}
