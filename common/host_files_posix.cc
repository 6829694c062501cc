// The host seam for files and directories: looking up, listing, opening,
// reading, writing, making and removing them, every path inside the drives
// reached through the walk (host_walk.h); and whether others may change a
// file, for the trust the runner puts in its configuration.
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos_error.h"
#include "host_walk.h"

// What a look-up found that is there (a link's target, for a link).
static void fillEntry(HostEntry& entry, const struct stat& st) {
  entry.isTarget = true;
  entry.isDirectory = S_ISDIR(st.st_mode);
  entry.isRegular = S_ISREG(st.st_mode);
  entry.isReadOnly = (st.st_mode & S_IWUSR) == 0;
  entry.mode = std::uint32_t(st.st_mode);
  entry.owner = std::uint32_t(st.st_uid);
  entry.group = std::uint32_t(st.st_gid);
  entry.names = std::uint64_t(st.st_nlink);
  entry.size = (long long)st.st_size;
  entry.mtime = (long long)st.st_mtim.tv_sec;
  entry.device = std::uint64_t(st.st_dev);
  entry.inode = std::uint64_t(st.st_ino);
}

HostEntry hostLookUp(const std::string& hostPath) {
  HostEntry entry;
  struct stat st;
  Walk w;
  // A drive's own folder, as resolved at the start, is looked at by name:
  // whether the drive is ready is asked before every operation.
  if (isDriveRoot(hostPath)) {
    w.dir = AT_FDCWD;
    w.last = hostPath;
  } else if (place(hostPath, w) != 0) {
    return entry;
  }
  if (fstatat(w.dir, w.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return entry;
  entry.exists = true;
  entry.isLink = S_ISLNK(st.st_mode);
  if (entry.isLink) {
    // Dangling, outside the drives or a loop: a link to nothing.
    if (followLast(w) != 0 || fstatat(w.dir, w.last.c_str(), &st, noFollowIn(w) ? AT_SYMLINK_NOFOLLOW : 0) != 0 ||
        S_ISLNK(st.st_mode))
      return entry;
  }
  fillEntry(entry, st);
  return entry;
}

// Only the start of the file tells a program from a text that merely has an
// execute bit (a DOS batch file, an upload): the text is never run.
bool hostIsRunnable(const std::string& hostPath) {
  Walk w;
  if (place(hostPath, w) != 0 || followLast(w) != 0) return false;
  int fd = openat(w.dir, w.last.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollowIn(w));
  if (fd < 0) return false;
  struct stat st;
  unsigned char head[4] = {};
  ssize_t n = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && faccessat(w.dir, w.last.c_str(), X_OK, 0) == 0) {
    do n = read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
  }
  close(fd);
  return (n >= 2 && head[0] == '#' && head[1] == '!') ||
         (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0);
}

bool hostMayWrite(const std::string& hostPath) {
  return faccessat(AT_FDCWD, hostPath.c_str(), W_OK, AT_EACCESS) == 0;
}

std::uint32_t hostUserId() { return std::uint32_t(geteuid()); }

std::string hostUserName(std::uint32_t userId) {
  // Read from /etc/passwd itself: the programs are linked statically, and
  // the name service's modules would have to match the build's C library.
  int fd = open("/etc/passwd", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::string table;
  if (fd >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) table.append(buffer, std::size_t(n));
    close(fd);
  }
  // Each line: name:password:uid:...
  for (std::size_t start = 0; start < table.size();) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    start = end + 1;
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    std::size_t third = second == std::string::npos ? second : line.find(':', second + 1);
    if (third == std::string::npos || third == second + 1) continue;
    if (line.substr(second + 1, third - second - 1) == std::to_string(userId) && first > 0)
      return line.substr(0, first);
  }
  return "user " + std::to_string(userId);
}

static std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// Why someone else may change the one file or folder `st` describes, or "".
static std::string whyOthersMayChangeOne(const std::string& path, const struct stat& st,
                                         bool isFolder) {
  std::string what = (isFolder ? "the folder " : "") + path;
  uid_t self = geteuid();
  if (st.st_uid != self && st.st_uid != 0)
    return what + " is owned by " + hostUserName(std::uint32_t(st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return "";
  // Others may make names in a sticky folder, but never remove or rename
  // one of ours.
  if (isFolder && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0) return "";
  return what + " may be written by " +
         ((st.st_mode & S_IWOTH) != 0 ? "anyone" : "its group") + " (mode " +
         modeText(st.st_mode) + ")";
}

std::string hostWhyOthersMayChange(const std::string& hostPath) {
  // From the root down, never following a link: a link met on the way was
  // put there after the path was resolved, by whoever may write its folder.
  std::vector<std::string> folders = {"/"};
  for (std::size_t slash = hostPath.find('/', 1); slash != std::string::npos;
       slash = hostPath.find('/', slash + 1))
    folders.push_back(hostPath.substr(0, slash));
  for (const std::string& path : folders) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "";  // not there: the reading says so
    if (S_ISLNK(st.st_mode)) return path + " has become a symbolic link";
    if (std::string why = whyOthersMayChangeOne(path, st, true); !why.empty()) return why;
  }
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) return hostPath + " has become a symbolic link";
  return whyOthersMayChangeOne(hostPath, st, false);
}

// The directory `hostPath` opened through the walk, with the path its
// entries' links are followed from.
static int openListed(const std::string& hostPath, int& fd, std::string& listedPath) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  if (int error = followLast(w); error != 0) return error;
  fd = openat(w.dir, w.last.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollowIn(w));
  if (fd < 0) return errorAt(w, hostPath);
  listedPath = w.last == "." ? w.dirPath : w.dirPath + (w.dirPath == "/" ? "" : "/") + w.last;
  if (!w.isWalked) listedPath = hostPath;
  return 0;
}

// The names of the directory into `names`; without `names`, only whether
// its first read succeeds.
static int readNames(const std::string& hostPath, std::string* names) {
  int fd = -1;
  std::string listedPath;
  if (int error = openListed(hostPath, fd, listedPath); error != 0) return error;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = hostErrorOf(errno);
    close(fd);
    return error;
  }
  errno = 0;
  while (dirent* d = readdir(dir)) {
    if (names == nullptr) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names->append(d->d_name);
    names->push_back('\0');
  }
  int error = errno ? hostErrorOf(errno) : 0;
  closedir(dir);
  return error;
}

int hostListDir(const std::string& hostPath, std::string& names) {
  names.clear();
  return readNames(hostPath, &names);
}

int hostCanListDir(const std::string& hostPath) { return readNames(hostPath, nullptr); }

int hostLookUpEachIn(const std::string& hostDir, const std::vector<std::string>& names,
                     std::vector<HostEntry>& entries) {
  entries.clear();
  int fd = -1;
  std::string listedPath;
  if (int error = openListed(hostDir, fd, listedPath); error != 0) return error;
  entries.reserve(names.size());
  for (const std::string& name : names) {
    HostEntry entry;
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.exists = true;
      entry.isLink = S_ISLNK(st.st_mode);
      // A link is followed as every look-up follows one.
      if (entry.isLink) entry = hostLookUp(listedPath + (listedPath == "/" ? "" : "/") + name);
      else fillEntry(entry, st);
    }
    entries.push_back(entry);
  }
  close(fd);
  return 0;
}

int hostMakeDir(const std::string& hostPath) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  return mkdirat(w.dir, w.last.c_str(), 0777) == 0 ? 0 : errorAt(w, hostPath);
}

int hostMakePrivateDir(const std::string& prefix, std::string& madePath) {
  std::string base = hostEnv("TMPDIR");
  if (base.empty() || base[0] != '/') base = "/tmp";
  std::string pattern = (base == "/" ? "" : base) + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes it 0700, under a name no one had.
  if (mkdtemp(name.data()) == nullptr) return hostErrorOf(errno, HostFailure::onTheWay);
  madePath = name.data();
  return 0;
}

int hostRemoveDir(const std::string& hostPath) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  return unlinkat(w.dir, w.last.c_str(), AT_REMOVEDIR) == 0 ? 0 : errorAt(w, hostPath);
}

int hostErase(const std::string& hostPath) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  return unlinkat(w.dir, w.last.c_str(), 0) == 0 ? 0 : errorAt(w, hostPath);
}

int hostTakeApartFolder(const std::string& hostPath, const std::string& first, std::vector<HostLeftName>& left) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  int fd = openat(w.dir, w.last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errorAt(w, hostPath);
  int firstError = 0;
  auto note = [&](const std::string& name, int error, bool isFolder) {
    left.push_back({name, error, isFolder});
    if (firstError == 0) firstError = error;
  };
  if (!first.empty() && unlinkat(fd, first.c_str(), 0) != 0 && errno != ENOENT) note(first, hostErrorOf(errno), false);
  if (firstError == 0) {
    // Taken apart from a list made first: removing names while reading the
    // folder may skip some.
    std::vector<std::string> names;
    int listFd = dup(fd);
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (dir == nullptr) {
      if (listFd >= 0) close(listFd);
      note(".", hostErrorOf(errno), false);
    } else {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    for (const std::string& name : names) {
      struct stat st;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        note(name, errorAccessDenied, true);
      else if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
        note(name, hostErrorOf(errno), false);
    }
  }
  close(fd);
  if (firstError != 0) return firstError;
  // By its name again: a link put there meanwhile is no folder to remove.
  return unlinkat(w.dir, w.last.c_str(), AT_REMOVEDIR) == 0 ? 0 : errorAt(w, hostPath);
}

namespace {

// The errors by which a file system says it makes no hard links (FAT and
// exFAT: EPERM; another file system: EXDEV; some network shares), as
// against a link that failed for want of room or right.
bool makesNoLinks(int e) { return e == EXDEV || e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK; }

// Copies the open file `from` into the open file `to`: in the kernel where
// it can, else through a buffer. 0 or an error number.
int copyContent(int from, int to, long long size) {
  long long done = 0;
  bool inKernel = true;
  char buffer[65536];
  while (done < size || !inKernel) {
    ssize_t n;
    if (inKernel) {
      n = copy_file_range(from, nullptr, to, nullptr, std::size_t(size - done), 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        inKernel = false;
        if (lseek(from, done, SEEK_SET) < 0 || lseek(to, done, SEEK_SET) < 0) return hostErrorOf(errno);
        continue;
      }
      if (n == 0) break;
    } else {
      n = read(from, buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) {
        for (ssize_t at = 0; at < n;) {
          ssize_t w = write(to, buffer + at, std::size_t(n - at));
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return hostErrorOf(errno);
          at += w;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return hostErrorOf(errno);
    done += n;
  }
  return 0;
}

}  // namespace

int hostShareFile(const std::string& fromPath, const std::string& toPath, bool mayLink, HostShareWay& way,
                  std::string& whyNoLink) {
  int fromDir = -1, toDir = -1;
  std::string fromName, toName;
  if (int error = hostOpenParent(fromPath, fromDir, fromName); error != 0) return error;
  if (int error = hostOpenParent(toPath, toDir, toName); error != 0) {
    close(fromDir);
    return error;
  }
  struct stat st;
  int error = 0;
  // Looked at without following: a link at the name is not a kept file.
  if (fstatat(fromDir, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = hostErrorOf(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = errorAccessDenied;
  } else if (mayLink && linkat(fromDir, fromName.c_str(), toDir, toName.c_str(), 0) == 0) {
    way = HostShareWay::link;
  } else if (mayLink && !makesNoLinks(errno)) {
    error = hostErrorOf(errno);
  } else {
    if (mayLink) whyNoLink = std::strerror(errno);
    int from = openat(fromDir, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int to = -1;
    if (from < 0 || fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = from < 0 ? hostErrorOf(errno) : int(errorAccessDenied);
    } else {
      to = openat(toDir, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
      if (to < 0) {
        error = hostErrorOf(errno);
      } else if (ioctl(to, FICLONE, from) == 0) {
        way = HostShareWay::reflink;
      } else {
        way = HostShareWay::copy;
        error = copyContent(from, to, (long long)st.st_size);
      }
      if (error == 0 && fsync(to) != 0 && errno != EINVAL) error = hostErrorOf(errno);
      if (to >= 0 && close(to) != 0 && error == 0) error = hostErrorOf(errno);
      // Nothing half-made stays behind under the new name.
      if (to >= 0 && error != 0) unlinkat(toDir, toName.c_str(), 0);
    }
    if (from >= 0) close(from);
  }
  close(fromDir);
  close(toDir);
  return error;
}

// A folder looked at as the walk reaches it: false when it is not there.
static bool lookAtFolder(const std::string& hostPath, struct stat& st, struct statfs& fs) {
  Walk w;
  if (place(hostPath, w) != 0 || followLast(w) != 0) return false;
  int fd = openat(w.dir, w.last.c_str(), O_PATH | O_DIRECTORY | noFollowIn(w) | O_CLOEXEC);
  if (fd < 0) return false;
  bool isSeen = fstat(fd, &st) == 0 && fstatfs(fd, &fs) == 0;
  close(fd);
  return isSeen;
}

HostShareWay hostLikelyShareWay(const std::string& fromDir, const std::string& toDir) {
  struct stat from, to;
  struct statfs fs;
  if (!lookAtFolder(fromDir, from, fs) || !lookAtFolder(toDir, to, fs)) return HostShareWay::link;
  constexpr long msdosMagic = 0x4d44, exfatMagic = 0x2011BAB0, fuseMagic = 0x65735546;
  constexpr long btrfsMagic = 0x9123683E, xfsMagic = 0x58465342;
  long type = long(fs.f_type);
  bool makesLinks = type != msdosMagic && type != exfatMagic && type != fuseMagic;
  if (from.st_dev == to.st_dev && makesLinks) return HostShareWay::link;
  if (from.st_dev == to.st_dev && (type == btrfsMagic || type == xfsMagic)) return HostShareWay::reflink;
  return HostShareWay::copy;
}

int hostChangeDir(const std::string& hostPath) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  if (!w.isWalked) return chdir(hostPath.c_str()) == 0 ? 0 : errorOfLastCall(hostPath);
  if (int error = followLast(w); error != 0) return error;
  int fd = openat(w.dir, w.last.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errorAt(w, hostPath);
  int error = fchdir(fd) == 0 ? 0 : hostErrorOf(errno);
  close(fd);
  return error;
}

std::string hostWorkingDir() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "";
  return buffer;
}

std::string hostRealPath(const std::string& hostPath) {
  char* resolved = realpath(hostPath.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// An open that must not wait (a FIFO, a device) was made without waiting;
// once it is known to be a regular file, reads and writes wait as usual.
static void waitAsUsual(int fd) {
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
}

// Opens without ever waiting: a FIFO without a writer (or, for writing,
// without a reader) would block an open for good, so the open does not wait
// and whatever is not a regular file is then refused with 5. ENXIO here is
// a FIFO without a reader or a device without its hardware: a file that
// cannot be opened, not a drive that is not ready. Whatever is seen not to
// be a file is not even opened: opening a device may already do something
// (a terminal becomes the controlling terminal of a process that has none,
// a serial line raises its modem signals), and a terminal opened all the
// same never becomes ours.
static int openAt(const Walk& w, const std::string& hostPath, int flags, int& handle,
                  bool isNullDeviceAllowed = false, struct stat* opened = nullptr) {
  // Inside the boundary one look that never follows a link does for both:
  // the walk has followed one already where the open may.
  struct stat seen;
  bool isSeen = fstatat(w.dir, w.last.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0;
  bool isRefusedLink = (flags & O_NOFOLLOW) != 0 && isSeen && S_ISLNK(seen.st_mode);
  if (!isRefusedLink && !w.isWalked) isSeen = fstatat(w.dir, w.last.c_str(), &seen, 0) == 0;
  if (!isRefusedLink && isSeen && !S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode) &&
      !S_ISLNK(seen.st_mode) && !(isNullDeviceAllowed && hostPath == "/dev/null"))
    return errorAccessDenied;
  // Inside the boundary the read-only rule is settled on the open file, so
  // a read-only file put in the place of the one checked is not emptied:
  // the content goes only once the file is seen to be writable.
  bool isWrite = (flags & O_ACCMODE) != O_RDONLY;
  bool isCheckedOpen = w.isWalked && isWrite && (flags & O_EXCL) == 0;
  bool isTruncated = isCheckedOpen && (flags & O_TRUNC) != 0;
  if (isTruncated) flags &= ~O_TRUNC;
  int fd;
  for (;;) {
    fd = openat(w.dir, w.last.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollowIn(w), 0666);
    if (fd >= 0) break;
    if (errno != EINTR) return errorAt(w, hostPath, HostFailure::atOpen);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = hostErrorOf(errno);
    close(fd);
    return error;
  }
  bool isNullDevice = isNullDeviceAllowed && S_ISCHR(st.st_mode) && hostPath == "/dev/null";
  if ((!S_ISREG(st.st_mode) && !isNullDevice) ||
      (isCheckedOpen && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
    close(fd);
    return errorAccessDenied;
  }
  if (isTruncated && ftruncate(fd, 0) != 0) {
    int error = hostErrorOf(errno);
    close(fd);
    return error;
  }
  waitAsUsual(fd);
  handle = fd;
  if (opened) *opened = st;
  return 0;
}

// Inside the boundary a link at the last name is followed by the walk
// (unless O_NOFOLLOW refuses it), never by the kernel.
static int openWith(const std::string& hostPath, int flags, int& handle,
                    bool isNullDeviceAllowed = false, struct stat* opened = nullptr) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  if ((flags & O_NOFOLLOW) == 0 && (flags & O_EXCL) == 0)
    if (int error = followLast(w); error != 0) return error;
  return openAt(w, hostPath, flags, handle, isNullDeviceAllowed, opened);
}

int hostOpenRead(const std::string& hostPath, int& handle) {
  return openWith(hostPath, O_RDONLY, handle);
}

int hostOpenFolderOf(const std::string& hostPath) {
  Walk w;
  if (place(hostPath, w) != 0 || !w.isWalked || w.last == ".") return -1;
  int folder = w.dir;
  w.dir = -1;
  return folder;
}

static void factsOf(const struct stat& st, HostOpenFacts& facts) {
  facts.size = (long long)st.st_size;
  facts.mtime = (long long)st.st_mtim.tv_sec;
  facts.mtimeNanoseconds = long(st.st_mtim.tv_nsec);
}

// The walk proved the folder, so no link can be on the way, and O_NOFOLLOW
// keeps one at the last name from being followed by the kernel. A name that
// was a file when it was chosen is opened at once: what is not a regular
// file by now (a FIFO, a device put in its place) is refused on the open
// handle, and the open never waits.
static int openReadIn(int folder, const std::string& hostPath, int& handle, HostOpenFacts& facts,
                      bool isKept) {
  std::size_t slash = hostPath.rfind('/');
  struct stat st;
  auto openByPath = [&] {
    int error = openWith(hostPath, O_RDONLY, handle, false, &st);
    if (error == 0) factsOf(st, facts);
    return error;
  };
  if (folder < 0 || slash == std::string::npos) return openByPath();
  const char* name = hostPath.c_str() + slash + 1;
  int fd;
  do fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    // A link is followed as every open follows one, by the walk.
    if (e == ELOOP) return openByPath();
    struct stat seen;
    if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(seen.st_mode) &&
        !S_ISDIR(seen.st_mode) && !S_ISLNK(seen.st_mode))
      return errorAccessDenied;
    return hostErrorOf(e, HostFailure::atOpen);
  }
  if (fstat(fd, &st) != 0) {
    int error = hostErrorOf(errno);
    close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return errorAccessDenied;
  }
  // Reads wait as usual from here on: the open's flags are all known.
  if (isKept) fcntl(fd, F_SETFL, 0);
  handle = fd;
  factsOf(st, facts);
  return 0;
}

int hostOpenReadIn(int folder, const std::string& hostPath, int& handle, HostOpenFacts& facts) {
  return openReadIn(folder, hostPath, handle, facts, true);
}

int hostCanOpenReadIn(int folder, const std::string& hostPath) {
  int handle = -1;
  HostOpenFacts facts;
  int error = openReadIn(folder, hostPath, handle, facts, false);
  if (error == 0) close(handle);
  return error;
}

int hostOpenReadWrite(const std::string& hostPath, int& handle) {
  return openWith(hostPath, O_RDWR, handle, true);
}

int hostCreate(const std::string& hostPath, int& handle) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  int error = openAt(w, hostPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, handle);
  if (error == 0) return 0;
  // A link at the last name is replaced by a new file: writing through it
  // would empty a file the board may not own.
  struct stat st;
  if (fstatat(w.dir, w.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    if (unlinkat(w.dir, w.last.c_str(), 0) != 0) return errorAt(w, hostPath);
    return openAt(w, hostPath, O_WRONLY | O_CREAT | O_EXCL, handle);
  }
  return error;
}

int hostOpenWrite(const std::string& hostPath, bool isAppend, int& handle) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (isAppend ? O_APPEND : O_TRUNC);
  return openWith(hostPath, flags, handle);
}

int hostCreateNew(const std::string& hostPath, int& handle) {
  return openWith(hostPath, O_WRONLY | O_CREAT | O_EXCL, handle);
}

int hostCreatePrivateNew(const std::string& hostPath, int& handle) {
  int fd;
  do fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return hostErrorOf(errno);
  handle = fd;
  return 0;
}

int hostAppendToExisting(const std::string& hostPath, int& handle) {
  int fd;
  do fd = open(hostPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return hostErrorOf(errno, HostFailure::atOpen);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return errorAccessDenied;
  }
  handle = fd;
  return 0;
}

int hostOpenPrivate(const std::string& hostPath, int& handle) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  int fd;
  do fd = openat(w.dir, w.last.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errorAt(w, hostPath, HostFailure::atOpen);
  struct stat st, folder;
  // A second name for the file (a hard link the folder's owner made to a
  // file of someone else's) would have a run as root give that file away.
  int error = fstat(fd, &st) != 0                          ? hostErrorOf(errno)
              : S_ISREG(st.st_mode) && st.st_nlink == 1 ? 0
                                                          : errorAccessDenied;
  // Only what differs is changed (a FAT medium has fixed owners and modes);
  // the owner first, as a change of owner clears set-id bits.
  std::size_t slash = hostPath.rfind('/');
  std::string folderPath = slash == 0 || slash == std::string::npos ? "/" : hostPath.substr(0, slash);
  bool isFolderSeen = w.isWalked ? fstatat(w.dir, "", &folder, AT_EMPTY_PATH) == 0
                                 : stat(folderPath.c_str(), &folder) == 0;
  if (error == 0 && geteuid() == 0 && isFolderSeen &&
      (st.st_uid != folder.st_uid || st.st_gid != folder.st_gid) &&
      fchown(fd, folder.st_uid, folder.st_gid) == 0)
    fstat(fd, &st);
  if (error == 0 && (st.st_mode & 07777) != 0600) fchmod(fd, 0600);
  if (error != 0) {
    close(fd);
    return error;
  }
  waitAsUsual(fd);
  handle = fd;
  return 0;
}

long hostRead(int handle, void* buffer, long size) {
  for (;;) {
    ssize_t n = read(handle, buffer, std::size_t(size));
    if (n >= 0) return long(n);
    if (errno != EINTR) return -hostErrorOf(errno);
  }
}

int hostReadAt(int handle, long long offset, void* buffer, long size) {
  char* at = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(handle, at, std::size_t(size), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return hostErrorOf(errno);
    if (n == 0) return errorReadPastEnd;
    at += n;
    offset += n;
    size -= long(n);
  }
  return 0;
}

int hostWriteAll(int handle, const void* bytes, long size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = write(handle, at, std::size_t(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return hostErrorOf(errno);
    }
    at += n;
    size -= long(n);
  }
  return 0;
}

int hostFileSize(int handle, long long& size) {
  struct stat st;
  if (fstat(handle, &st) != 0) return hostErrorOf(errno);
  size = (long long)st.st_size;
  return 0;
}

int hostClose(int handle) {
  return close(handle) == 0 || errno == EINTR ? 0 : hostErrorOf(errno);
}

int hostPutInPlace(int handle, int standardHandle) {
  return dup2(handle, standardHandle) < 0 ? hostErrorOf(errno) : 0;
}

int hostRename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errorOfLastCall(to);
}

// Standard output and error: everything is written, or nothing is left to
// report the failure to.
static bool writeStandard(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

bool hostWriteOutput(std::string_view bytes) { return writeStandard(STDOUT_FILENO, bytes); }
bool hostWriteError(std::string_view bytes) { return writeStandard(STDERR_FILENO, bytes); }

