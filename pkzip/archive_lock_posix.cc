// The host side of sharing an archive between runs: the update lock, the
// temporary files of runs that ended without removing theirs, and the facts
// of a file being read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pkzip.h"

namespace {

bool isTempName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + tempSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i)
    if (std::string_view(tempNameLetters).find(name[i]) == std::string_view::npos) return false;
  return true;
}

std::vector<int> placedArchives;

void sleepMilliseconds(long milliseconds) {
  timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR && !interruptRequested()) {
  }
}

}  // namespace

std::string tempPrefixOf(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return hostPath.substr(0, slash + 1) + "." + hostPath.substr(slash + 1) + ".";
}

LockOutcome lockArchive(const std::string& hostPath, int waitSeconds, ArchiveLock& lock) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? LockOutcome::noArchive : LockOutcome::failed;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        close(fd);
        return LockOutcome::failed;
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (interruptRequested()) {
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
    struct stat locked, named;
    if (fstat(fd, &locked) == 0 && stat(hostPath.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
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
  std::string prefix = tempPrefixOf(hostPath);
  std::size_t slash = prefix.rfind('/');
  std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
  std::string namePrefix = prefix.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  int removed = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (!isTempName(name, namePrefix)) continue;
    std::string path = dir + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // A run still writing it holds its lock; one that was killed holds
    // nothing any more. Only what a run of ours leaves goes: nothing yet, the
    // start of an archive (a local header, or the end record of an empty
    // one), or the zeros a power cut can leave before the data reached the
    // disk; never a file of the operator's that happens to fit the pattern.
    struct stat st;
    char start[4] = {};
    bool isOurs = false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      isOurs = st.st_size == 0 ||
               (pread(fd, start, sizeof start, 0) == sizeof start && start[0] == 'P' && start[1] == 'K' &&
                ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6))) ||
               (start[0] == 0 && start[1] == 0 && start[2] == 0 && start[3] == 0 && st.st_size >= 4);
    if (isOurs && unlink(path.c_str()) == 0) ++removed;
    close(fd);
  }
  closedir(d);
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
