// The host seam for files, processes, the helper programs' signals and time
// stamps: every call into POSIX for them is here, and every errno becomes a
// DOS error number in hostErrorOf.
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <climits>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos_error.h"

int hostErrorOf(int hostErrno, HostFailure where) {
  switch (hostErrno) {
    case 0: return errorNone;
    case ENOENT: return where == HostFailure::onTheWay ? errorPathNotFound : errorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return errorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case ETXTBSY:
    case EBUSY: return errorAccessDenied;
    case EROFS: return errorWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return errorDiskFull;
    case EBADF: return errorFileNotOpen;
    // No process could be made; for a file, no memory is no reason given.
    case EAGAIN:
    case ENOMEM: return where == HostFailure::atStart ? errorNotEnoughMemory : errorAccessDenied;
    // No handle free: this process's table or the system's is full, which
    // is not the file's fault and says nothing about its rights.
    case EMFILE:
    case ENFILE: return errorTooManyOpenFiles;
    case EIO:
    case ENXIO:
    case ENODEV:
    case ESTALE: return errorDriveNotReady;
    default: return errorAccessDenied;
  }
}

// An ENOENT is "path not found" when a directory on the way is missing,
// "file not found" when only the last name is.
static HostFailure whereMissing(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return HostFailure::atName;
  struct stat st;
  std::string parent = hostPath.substr(0, slash);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return HostFailure::onTheWay;
  return HostFailure::atName;
}

static int errorOfLastCall(const std::string& hostPath) {
  int e = errno;
  return hostErrorOf(e, e == ENOENT ? whereMissing(hostPath) : HostFailure::atName);
}

// ---------------------------------------------------------------------------
// The drive boundary. A check of a path by name and the open that follows
// it are two steps, and a directory on the way may be swapped for a link in
// between: so nothing inside the boundary is opened by its whole name. The
// walk goes from a drive's handle one name at a time, each opened without
// following a link; a link is read here and followed only into a drive.

namespace {

struct BoundaryRoot {
  std::string path;  // resolved; no trailing slash, but "/" for the host root
};
std::vector<BoundaryRoot> boundary;

// Links followed in one walk, as the kernel's own bound.
constexpr int maxLinks = 40;

// The names of `path` in order, "." and ".." settled by name; ".." at the
// host root stays there.
void addNames(std::string_view path, std::vector<std::string>& names) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string_view name = path.substr(start, i - start);
    start = i + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
}

// The first `count` of `names` as an absolute path.
std::string joinNames(const std::vector<std::string>& names, std::size_t count = std::string::npos) {
  std::string path;
  for (std::size_t i = 0; i < names.size() && i < count; ++i) path += "/" + names[i];
  return path.empty() ? "/" : path;
}

// The root that holds `path` (absolute, settled), the longest; -1 if none.
int rootHolding(const std::string& path) {
  int best = -1;
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    const std::string& root = boundary[i].path;
    bool holds = root == "/" || path == root ||
                 (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                  path[root.size()] == '/');
    if (holds && (best < 0 || root.size() > boundary[std::size_t(best)].path.size())) best = int(i);
  }
  return best;
}

// A drive's folder, opened for one walk: held open for the whole run it
// would keep a medium from being taken out (and a new one would never be
// seen). Its path was resolved at the start, so no link on it is followed
// now: one that appeared there since makes the drive not ready.
int openWithoutLinks(const std::string& path) {
  open_how how = {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd;
  do fd = int(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  while (fd < 0 && errno == EAGAIN);
  // A kernel without openat2 still refuses a link at the last name.
  if (fd < 0 && errno == ENOSYS) fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

int openRoot(int root) { return openWithoutLinks(boundary[std::size_t(root)].path); }

// Where a path leads: the directory that holds its last name, as a handle
// and as the host path walked, and that last name ("." for a drive's root).
// Outside the boundary the handle is AT_FDCWD and the name the whole path.
struct Walk {
  int dir = -1;
  bool isWalked = false;
  std::string dirPath;
  std::string last;
  int linksLeft = maxLinks;
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    if (dir >= 0) close(dir);
  }
};

// The text of the link `name` in `dir`: false when it is none.
bool readLink(int dir, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
  ssize_t n = readlinkat(dir, name.c_str(), buffer, sizeof buffer);
  if (n <= 0 || std::size_t(n) >= sizeof buffer) return false;
  target.assign(buffer, std::size_t(n));
  return true;
}

// Walks `path` (absolute) to the directory of its last name, links on the
// way followed into the drives only: 0, or 3 when a directory on the way is
// not there for the walk.
int walkTo(const std::string& path, Walk& w) {
  std::vector<std::string> names;
  addNames(path, names);
  // The common case costs one call: no link at all from the host root to
  // the last name's directory. Any link there takes the walk name by name.
  if (int root = rootHolding(joinNames(names)); root >= 0) {
    std::size_t rootNames = 0;
    for (char c : boundary[std::size_t(root)].path) rootNames += c == '/';
    if (boundary[std::size_t(root)].path == "/") rootNames = 0;
    bool isRoot = rootNames == names.size();
    std::string dirPath = joinNames(names, isRoot ? names.size() : names.size() - 1);
    int fd = openWithoutLinks(dirPath);
    if (fd >= 0) {
      if (w.dir >= 0) close(w.dir);
      w.dir = fd;
      w.dirPath = dirPath;
      if (isRoot) w.last.assign(1, '.');
      else w.last = names.back();
      return 0;
    }
  }
  for (;;) {  // once more for every link on the way
    int root = rootHolding(joinNames(names));
    if (root < 0) return errorPathNotFound;
    int fd = openRoot(root);
    if (fd < 0) return hostErrorOf(errno, HostFailure::onTheWay);
    if (w.dir >= 0) close(w.dir);
    w.dir = fd;
    w.dirPath = boundary[std::size_t(root)].path;
    std::vector<std::string> below;
    addNames(w.dirPath, below);
    std::size_t at = below.size();
    if (at == names.size()) {
      w.last.assign(1, '.');
      return 0;
    }
    for (; at + 1 < names.size(); ++at) {
      int next = openat(w.dir, names[at].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) break;
      close(w.dir);
      w.dir = next;
      w.dirPath += (w.dirPath == "/" ? "" : "/") + names[at];
    }
    if (at + 1 == names.size()) {
      w.last = names[at];
      return 0;
    }
    int e = errno;
    std::string target;
    if ((e != ENOTDIR && e != ELOOP) || !readLink(w.dir, names[at], target))
      return hostErrorOf(e, HostFailure::onTheWay);
    if (--w.linksLeft < 0) return errorPathNotFound;
    std::vector<std::string> next;
    if (target[0] != '/') addNames(w.dirPath, next);
    addNames(target, next);
    for (std::size_t i = at + 1; i < names.size(); ++i) next.push_back(names[i]);
    names.swap(next);
  }
}

// Follows a link at the walk's last name, again and again, into the drives
// only: 0 when the last name is no link (it need not exist), 2 when the link
// leads outside them, nowhere or round in a loop.
int followLast(Walk& w) {
  if (!w.isWalked) return 0;
  std::string target;
  while (readLink(w.dir, w.last, target)) {
    if (--w.linksLeft < 0) return errorFileNotFound;
    std::vector<std::string> names;
    if (target[0] != '/') addNames(w.dirPath, names);
    addNames(target, names);
    std::string path = joinNames(names);
    if (rootHolding(path) < 0 || walkTo(path, w) != 0) return errorFileNotFound;
  }
  return 0;
}

// Places `hostPath`: walked inside the boundary, as given outside it.
int place(const std::string& hostPath, Walk& w) {
  w.last = hostPath;
  w.dir = AT_FDCWD;
  if (boundary.empty() || hostPath.empty() || hostPath[0] != '/' || hostPath == "/dev/null")
    return 0;
  std::vector<std::string> names;
  addNames(hostPath, names);
  std::string path = joinNames(names);
  if (rootHolding(path) < 0) return 0;
  w.dir = -1;
  w.isWalked = true;
  return walkTo(path, w);
}

// The DOS error of a failed call at a placed name.
int errorAt(const Walk& w, const std::string& hostPath) {
  if (!w.isWalked) return errorOfLastCall(hostPath);
  return hostErrorOf(errno);
}

// The walk's O_NOFOLLOW: the kernel never follows a link inside the boundary.
int noFollowIn(const Walk& w) { return w.isWalked ? O_NOFOLLOW : 0; }

}  // namespace

void hostSetBoundary(const std::vector<std::string>& roots) {
  boundary.clear();
  for (const std::string& root : roots) {
    BoundaryRoot r;
    std::vector<std::string> names;
    addNames(root, names);
    r.path = joinNames(names);
    boundary.push_back(r);
  }
}

// What a look-up found that is there (a link's target, for a link).
static void fillEntry(HostEntry& entry, const struct stat& st) {
  entry.isTarget = true;
  entry.isDirectory = S_ISDIR(st.st_mode);
  entry.isRegular = S_ISREG(st.st_mode);
  entry.isReadOnly = (st.st_mode & S_IWUSR) == 0;
  entry.mode = std::uint32_t(st.st_mode);
  entry.owner = std::uint32_t(st.st_uid);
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
  bool isRoot = false;
  for (const BoundaryRoot& root : boundary) isRoot = isRoot || root.path == hostPath;
  if (isRoot) {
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

// The names of a directory and, when `entries` is given, a look-up of each
// made relative to the directory's own handle.
static int listDir(const std::string& hostPath, std::string& names, std::vector<HostEntry>* entries) {
  names.clear();
  if (entries) entries->clear();
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  if (int error = followLast(w); error != 0) return error;
  int fd = openat(w.dir, w.last.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollowIn(w));
  if (fd < 0) return errorAt(w, hostPath);
  // The listing reads a copy of the handle; the look-ups go by the handle.
  int listed = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
  if (dir == nullptr) {
    int error = hostErrorOf(errno);
    if (listed >= 0) close(listed);
    close(fd);
    return error;
  }
  std::string listedPath = w.last == "." ? w.dirPath : w.dirPath + (w.dirPath == "/" ? "" : "/") + w.last;
  if (!w.isWalked) listedPath = hostPath;
  errno = 0;
  while (dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.append(d->d_name);
    names.push_back('\0');
    if (!entries) continue;
    HostEntry entry;
    struct stat st;
    int saved = errno;
    if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.exists = true;
      entry.isLink = S_ISLNK(st.st_mode);
      // A link is followed as every look-up follows one.
      if (entry.isLink) entry = hostLookUp(listedPath + (listedPath == "/" ? "" : "/") + d->d_name);
      else fillEntry(entry, st);
    }
    entries->push_back(entry);
    errno = saved;
  }
  int error = errno ? hostErrorOf(errno) : 0;
  closedir(dir);
  close(fd);
  return error;
}

int hostListDir(const std::string& hostPath, std::string& names) {
  return listDir(hostPath, names, nullptr);
}

int hostListDirEntries(const std::string& hostPath, std::string& names,
                       std::vector<HostEntry>& entries) {
  return listDir(hostPath, names, &entries);
}

int hostMakeDir(const std::string& hostPath) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  return mkdirat(w.dir, w.last.c_str(), 0777) == 0 ? 0 : errorAt(w, hostPath);
}

int hostErase(const std::string& hostPath) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  return unlinkat(w.dir, w.last.c_str(), 0) == 0 ? 0 : errorAt(w, hostPath);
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

int hostFollowLinks(const std::string& hostPath, HostLinkEnd& end) {
  end = HostLinkEnd{};
  end.path = hostPath;
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  if (!w.isWalked) return 0;
  std::string target;
  while (readLink(w.dir, w.last, target)) {
    end.isLink = true;
    std::vector<std::string> names;
    if (target[0] != '/') addNames(w.dirPath, names);
    addNames(target, names);
    end.path = joinNames(names);
    end.isOutside = rootHolding(end.path) < 0;
    if (end.isOutside || --w.linksLeft < 0 || walkTo(end.path, w) != 0) return errorFileNotFound;
  }
  end.path = w.last == "." ? w.dirPath : w.dirPath + (w.dirPath == "/" ? "" : "/") + w.last;
  return 0;
}

int hostOpenParent(const std::string& hostPath, int& handle, std::string& name) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  if (!w.isWalked) {
    std::size_t slash = hostPath.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errorOfLastCall(dir);
    handle = fd;
    name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    return 0;
  }
  // A drive's own folder has no directory of its own inside the drives.
  if (w.last == ".") return errorAccessDenied;
  handle = w.dir;
  name = w.last;
  w.dir = -1;
  return 0;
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
                  bool isNullDeviceAllowed = false) {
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
    if (errno == ENXIO) return errorAccessDenied;
    if (errno != EINTR) return errorAt(w, hostPath);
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
  // Reads and writes wait as usual from here on.
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  handle = fd;
  return 0;
}

// Inside the boundary a link at the last name is followed by the walk
// (unless O_NOFOLLOW refuses it), never by the kernel.
static int openWith(const std::string& hostPath, int flags, int& handle,
                    bool isNullDeviceAllowed = false) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  if ((flags & O_NOFOLLOW) == 0 && (flags & O_EXCL) == 0)
    if (int error = followLast(w); error != 0) return error;
  return openAt(w, hostPath, flags, handle, isNullDeviceAllowed);
}

int hostOpenRead(const std::string& hostPath, int& handle) {
  return openWith(hostPath, O_RDONLY, handle);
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

int hostOpenPrivate(const std::string& hostPath, int& handle) {
  Walk w;
  if (int error = place(hostPath, w); error != 0) return error;
  int fd;
  do fd = openat(w.dir, w.last.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENXIO ? errorAccessDenied : errorAt(w, hostPath);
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
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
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

int hostDuplicate(int handle, int& copy) {
  int fd = fcntl(handle, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return hostErrorOf(errno);
  copy = fd;
  return 0;
}

int hostPutInPlace(int handle, int standardHandle) {
  return dup2(handle, standardHandle) < 0 ? hostErrorOf(errno) : 0;
}

int hostTryLock(int handle) {
  for (;;) {
    if (flock(handle, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EWOULDBLOCK) return errorAccessDenied;
    if (errno != EINTR) return hostErrorOf(errno);
  }
}

bool hostIsLockHeld(const std::string& hostPath, int* holderId) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return false;
  // Each line: "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE START END", the
  // device numbers in hex; a waiter's line has "->" after the number.
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                (unsigned long long)st.st_ino);
  int handle = -1;
  if (hostOpenRead("/proc/locks", handle) != 0) return false;
  std::string table;
  char buffer[4096];
  for (long n; (n = hostRead(handle, buffer, sizeof buffer)) > 0;) table.append(buffer, std::size_t(n));
  hostClose(handle);
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    start = end + 1;
    if (line.find("->") != std::string::npos || line.find(" FLOCK ") == std::string::npos) continue;
    std::size_t at = line.find(std::string(" ") + wanted + " ");
    if (at == std::string::npos) continue;
    if (holderId != nullptr) {
      // The number just before the device and inode.
      std::size_t end = at;
      std::size_t start = line.rfind(' ', end - 1);
      *holderId = start == std::string::npos ? 0 : std::atoi(line.c_str() + start + 1);
    }
    return true;
  }
  return false;
}

int hostRename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errorOfLastCall(to);
}

// A file to remove on the way out, by path for hostExit and as plain bytes,
// which a signal handler may read.
struct RemovedAtEnd {
  std::string path;
  char bytes[PATH_MAX];
};
static RemovedAtEnd removeAtExit, removeOnBreak;

static void setRemoved(RemovedAtEnd& removed, const std::string& hostPath) {
  removed.path = hostPath;
  // The first byte goes in last, so the handler never sees half a path.
  removed.bytes[0] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (hostPath.empty() || hostPath.size() >= sizeof removed.bytes) return;
  std::memcpy(removed.bytes + 1, hostPath.c_str() + 1, hostPath.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  removed.bytes[0] = hostPath[0];
}

void hostRemoveOnExit(const std::string& hostPath) { setRemoved(removeAtExit, hostPath); }

void hostRemoveOnBreak(const std::string& hostPath) { setRemoved(removeOnBreak, hostPath); }

void hostRemoveOnExitNow() {
  if (removeAtExit.bytes[0] != '\0') unlink(removeAtExit.bytes);
  if (removeOnBreak.bytes[0] != '\0') unlink(removeOnBreak.bytes);
}

static HostRunResult notStarted(int spawnError) {
  HostRunResult result;
  result.end = ChildEnd::notStarted;
  result.code = hostErrorOf(spawnError, HostFailure::atStart);
  return result;
}

static long long monotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The runner's way (isEndPassedOn): SIGCHLD and the end signals wait,
// blocked, from before the start, so that one that comes at once still
// reaches the child; the child starts with our mask as it was.
static void startWatchingEnd(posix_spawnattr_t& attributes, sigset_t& watched, sigset_t& oldMask) {
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      sigaddset(&watched, signalNumber);
  }
  sigprocmask(SIG_BLOCK, &watched, &oldMask);
  posix_spawnattr_setsigmask(&attributes, &oldMask);
  short flags = 0;
  posix_spawnattr_getflags(&attributes, &flags);
  posix_spawnattr_setflags(&attributes, short(flags | POSIX_SPAWN_SETSIGMASK));
}

// Waits for the child with SIGCHLD and the `watched` end signals blocked:
// the first end signal is sent on to the child, which then has 5 seconds
// before SIGKILL. `passedOn` is that signal, or 0.
static pid_t waitPassingEnd(pid_t pid, const sigset_t& watched, int& status, int& passedOn) {
  constexpr long long graceMs = 5000;
  long long killAt = 0;
  for (;;) {
    pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited != 0 && !(waited < 0 && errno == EINTR)) return waited;
    siginfo_t info;
    int signalNumber;
    if (passedOn == 0) {
      signalNumber = sigwaitinfo(&watched, &info);
    } else {
      long long left = killAt - monotonicMs();
      if (left <= 0) {
        kill(pid, SIGKILL);
        do waited = waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);
        return waited;
      }
      timespec limit = {time_t(left / 1000), long(left % 1000) * 1000000L};
      signalNumber = sigtimedwait(&watched, &info, &limit);
    }
    if ((signalNumber == SIGTERM || signalNumber == SIGHUP) && passedOn == 0) {
      passedOn = signalNumber;
      kill(pid, signalNumber);
      killAt = monotonicMs() + graceMs;
    }
    // SIGCHLD, the time up or an interruption: look at the child again.
  }
}

// The signal taken from the queue is made pending again, and reaches our
// own handler once the mask is back.
static void stopWatchingEnd(int passedOn, const sigset_t& oldMask) {
  if (passedOn != 0) raise(passedOn);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
}

// The command hostRun waits for (0: none), for a handler that ends the
// program at once.
static volatile std::sig_atomic_t runningChild = 0;

HostRunResult hostRun(const std::string& program, const std::vector<std::string>& arguments,
                      HostRunWay way) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Started with SIGCHLD ignored, the kernel would reap the child itself and
  // never say that it ended: there would be nothing to wait for.
  signal(SIGCHLD, SIG_DFL);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t watched, oldMask;
  if (way.isEndPassedOn) startWatchingEnd(attributes, watched, oldMask);
  // posix_spawn reports a failed exec itself, and costs less than fork from
  // a process with the C++ run-time loaded: it runs once per command, and a
  // board's DIR files make hundreds of commands. A file the kernel cannot
  // start (ENOEXEC) is not handed to /bin/sh: only real programs run.
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error == 0) runningChild = std::sig_atomic_t(pid);
  HostRunResult result = notStarted(error);
  int passedOn = 0;
  if (error == 0) {
    int status = 0;
    pid_t waited;
    if (way.isEndPassedOn) {
      waited = waitPassingEnd(pid, watched, status, passedOn);
    } else {
      do waited = waitpid(pid, &status, 0);
      while (waited < 0 && errno == EINTR);
    }
    if (waited < 0) {
      result.end = ChildEnd::exited;
      result.code = 1;
    } else if (WIFSIGNALED(status)) {
      result.end = ChildEnd::killed;
      result.code = WTERMSIG(status);
    } else {
      result.end = ChildEnd::exited;
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
  }
  runningChild = 0;
  if (way.isEndPassedOn) stopWatchingEnd(passedOn, oldMask);
  return result;
}

void hostKillRunningChildNow() {
  if (runningChild > 0) kill(pid_t(runningChild), SIGKILL);
}

int hostRunInPlace(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execve(program.c_str(), argv.data(), environ);
  return notStarted(errno).code;
}

bool hostIsOwnImage(const std::string& hostPath) {
  struct stat self, found;
  return stat("/proc/self/exe", &self) == 0 && stat(hostPath.c_str(), &found) == 0 && self.st_dev == found.st_dev &&
         self.st_ino == found.st_ino;
}

void hostNameProcessAfter(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  // The kernel keeps 15 bytes of it, as exec does.
  prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

std::string hostEnv(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

void hostExit(int code) {
  // Walked as every erasing is; only a signal handler's removal goes by name.
  if (!removeAtExit.path.empty()) hostErase(removeAtExit.path);
  if (code == exitBreak && !removeOnBreak.path.empty()) hostErase(removeOnBreak.path);
  std::exit(code);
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

// An atomic, not a volatile sig_atomic_t: besides the handler and the main
// thread, pkzip's copying thread looks at it.
static std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

static void noteInterrupt(int) { interrupted.store(1, std::memory_order_relaxed); }

void catchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  // Restart interrupted reads and writes: the flag is looked at between
  // blocks of the archive, where giving up leaves nothing behind.
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started us (nohup, a background job)
    // stays ignored: it would not have stopped us either.
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit (ulimit -f) a write fails with EFBIG, which ends
  // the run as a full disk does, temporary file removed, instead of a kill.
  signal(SIGXFSZ, SIG_IGN);
}

bool interruptRequested() { return interrupted.load(std::memory_order_relaxed) != 0; }

std::uint32_t dosTimeOf(long long unixSeconds) {
  time_t t = time_t(unixSeconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 5 | 1u) << 16;
  if (tm.tm_year > 207) return std::uint32_t((127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u));
  std::uint32_t date = std::uint32_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // Cut down to even seconds, the way the stamp is written when a file is
  // added, so that a file compared with its own entry is never newer.
  std::uint32_t time = std::uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

void settleTimeZone() {
  // With TZ unset the C library looks at /etc/localtime again on every time
  // conversion, and libzip converts the stamp of every entry when it opens
  // an archive: naming the same file once makes that a single read.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
}

void hostReserveHandles(int count) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(count) > limit.rlim_cur)
    count = int(limit.rlim_cur);
  // A handle taken at the top grows the table, which never shrinks again.
  int handle = count > 1 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, count - 1) : -1;
  if (handle >= 0) close(handle);
}

long long hostOpenFilesLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return limit.rlim_cur > rlim_t(LLONG_MAX) ? -1 : (long long)(limit.rlim_cur);
}

void hostFillStandardHandles() {
  for (;;) {
    int handle = open("/dev/null", O_RDWR | O_NOCTTY);
    if (handle < 0) return;
    if (handle > 2) {
      close(handle);
      return;
    }
  }
}
