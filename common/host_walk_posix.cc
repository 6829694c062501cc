// The drive boundary and the walk through it (host_walk.h): the one place
// where a path inside the drives becomes a handle on the directory that
// holds its last name, every link on the way read here and followed only
// where it leads into a drive again. Everything else in the host seam and
// in the archiver reaches the drives through it.
#include "host_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "dos_error.h"
#include "host.h"

namespace {

struct BoundaryRoot {
  std::string path;  // resolved; no trailing slash, but "/" for the host root
};
std::vector<BoundaryRoot> boundary;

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

}  // namespace

Walk::~Walk() {
  if (dir >= 0) close(dir);
}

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

int errorAt(const Walk& w, const std::string& hostPath, HostFailure where) {
  if (!w.isWalked) return errorOfLastCall(hostPath, where);
  return hostErrorOf(errno, where);
}

int noFollowIn(const Walk& w) { return w.isWalked ? O_NOFOLLOW : 0; }

bool isDriveRoot(const std::string& hostPath) {
  for (const BoundaryRoot& root : boundary)
    if (root.path == hostPath) return true;
  return false;
}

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

