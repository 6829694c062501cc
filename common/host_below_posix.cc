// Files written below one folder by the folder's handle, a level at a time,
// never following a link: for a restore, whose names come from an archive
// and so may have been chosen by anyone, and whose folder may hold links
// that someone put there to lead a write elsewhere.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "host.h"

namespace {

bool sameLettersIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

int hostOpenFolderToWrite(const std::string& hostPath, bool mayMake, int& handle) {
  // The folder the operator named: its own path is theirs to choose, links
  // and all. Only what lies below it comes from the archive.
  if (mayMake) {
    std::string path;
    for (std::size_t at = 0; at != std::string::npos;) {
      std::size_t slash = hostPath.find('/', at + 1);
      path = hostPath.substr(0, slash);
      if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return hostErrorOf(errno, HostFailure::onTheWay);
      at = slash;
    }
  }
  int fd = open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return hostErrorOf(errno, HostFailure::onTheWay);
  handle = fd;
  return 0;
}

int hostFindNameIn(int dir, const std::string& name, std::string& found, HostEntry& entry) {
  struct stat st;
  found = name;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return hostErrorOf(errno);
    // The board's own folders and files may be named in another case than
    // the DOS name the archive holds: the one there is taken.
    int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? fdopendir(listed) : nullptr;
    if (d == nullptr) {
      if (listed >= 0) close(listed);
      entry = HostEntry{};
      return 0;
    }
    bool isFound = false;
    while (dirent* e = readdir(d))
      if (sameLettersIgnoringCase(name, e->d_name)) {
        found = e->d_name;
        isFound = true;
        break;
      }
    closedir(d);
    if (!isFound || fstatat(dir, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      found = name;
      entry = HostEntry{};
      return 0;
    }
  }
  entry = HostEntry{};
  entry.exists = true;
  entry.isLink = S_ISLNK(st.st_mode);
  entry.isTarget = !entry.isLink;
  entry.isDirectory = S_ISDIR(st.st_mode);
  entry.isRegular = S_ISREG(st.st_mode);
  entry.mode = st.st_mode;
  entry.owner = st.st_uid;
  entry.size = st.st_size;
  entry.mtime = st.st_mtime;
  return 0;
}

int hostOpenFolderBelow(int dir, const std::string& name, bool mayMake, int& handle) {
  if (mayMake && mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return hostErrorOf(errno);
  // O_NOFOLLOW: a link at this level is refused, not followed, whatever it
  // points to.
  int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return hostErrorOf(errno);
  handle = fd;
  return 0;
}

int hostGiveFileFacts(int handle, long long mtime, std::uint32_t mode, bool hasOwner, std::uint32_t owner,
                      std::uint32_t group) {
  // The owner goes first, since a change of owner clears set-id bits.
  if (hasOwner && geteuid() == 0 && fchown(handle, uid_t(owner), gid_t(group)) != 0) return hostErrorOf(errno);
  if (fchmod(handle, mode_t(mode)) != 0) return hostErrorOf(errno);
  struct timespec times[2];
  times[0].tv_sec = time_t(mtime);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (futimens(handle, times) != 0) return hostErrorOf(errno);
  return 0;
}

int hostRenameIn(int dir, const std::string& from, const std::string& to, bool mayReplace) {
  if (mayReplace) return renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : hostErrorOf(errno);
  // Without replacing, a name that came into being since it was looked at
  // is left as it is. A file system without that kind of rename takes a
  // hard link where none is; one without hard links (FAT, exFAT) is looked
  // at just before.
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return hostErrorOf(errno);
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    unlinkat(dir, from.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return hostErrorOf(errno);
  struct stat st;
  if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return hostErrorOf(EEXIST);
  return renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : hostErrorOf(errno);
}

long long hostUnixTimeOfDos(std::uint32_t dosTime) {
  struct tm tm = {};
  tm.tm_year = int((dosTime >> 25) & 0x7F) + 80;
  tm.tm_mon = int((dosTime >> 21) & 0x0F) - 1;
  tm.tm_mday = int((dosTime >> 16) & 0x1F);
  tm.tm_hour = int((dosTime >> 11) & 0x1F);
  tm.tm_min = int((dosTime >> 5) & 0x3F);
  tm.tm_sec = int(dosTime & 0x1F) * 2;
  tm.tm_isdst = -1;
  return (long long)mktime(&tm);
}

int hostUsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  int n = CPU_COUNT(&cores);
  return n < 1 ? 1 : n;
}
