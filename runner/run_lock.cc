// One run at a time over a backup directory: a kernel lock (flock) on a file
// named after the directory's host path, outside the backup directory, so
// that a killed run leaves nothing that stops the next one, and two drive
// maps onto one folder meet at the same lock.
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "host.h"
#include "runner.h"

namespace {

// Names longer than this are shortened and given a hash of the whole path.
constexpr std::size_t lockNameLimit = 200;

// The host path as one file name, the way systemd escapes a path: "/" becomes
// "-", and every byte but letters, digits, "_" and "." (a "." not first) is
// written as \xNN, so two paths never share a name.
std::string escapedPath(const std::string& hostPath) {
  static const char hex[] = "0123456789abcdef";
  std::string inner = hostPath;
  while (!inner.empty() && inner.front() == '/') inner.erase(0, 1);
  while (!inner.empty() && inner.back() == '/') inner.pop_back();
  if (inner.empty()) return "-";
  std::string name;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(inner[i]);
    bool isPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || (c == '.' && !name.empty());
    if (c == '/') {
      name += '-';
    } else if (isPlain) {
      name += char(c);
    } else {
      name += "\\x";
      name += hex[c >> 4];
      name += hex[c & 15];
    }
  }
  if (name.size() <= lockNameLimit) return name;
  // FNV-1a over the whole path keeps a long name unique.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : hostPath) hash = (hash ^ c) * 1099511628211ull;
  std::string tail;
  for (int shift = 60; shift >= 0; shift -= 4) tail += hex[(hash >> shift) & 15];
  return name.substr(0, lockNameLimit - 17) + "-" + tail;
}

// Where the lock files go: /run/lock, or the temporary directory when that
// cannot be written.
std::vector<std::string> lockDirs() {
  std::vector<std::string> dirs = {"/run/lock"};
  std::string tmp = hostEnv("TMPDIR");
  if (!tmp.empty() && tmp[0] == '/') dirs.push_back(tmp);
  dirs.push_back("/tmp");
  return dirs;
}

// This process's number, as the kernel shows it.
std::string ownProcessId() {
  int handle = -1;
  if (hostOpenRead("/proc/self/stat", handle) != 0) return "";
  char bytes[32];
  long n = hostRead(handle, bytes, sizeof bytes);
  hostClose(handle);
  std::string id;
  for (long i = 0; i < n && bytes[i] >= '0' && bytes[i] <= '9'; ++i) id += bytes[i];
  return id;
}

// What the lock file says of the run that holds it: its process number.
std::string holderOf(const std::string& lockPath) {
  int handle = -1;
  if (hostOpenRead(lockPath, handle) != 0) return "";
  char bytes[32];
  long n = hostRead(handle, bytes, sizeof bytes);
  hostClose(handle);
  std::string id;
  for (long i = 0; i < n && bytes[i] >= '0' && bytes[i] <= '9'; ++i) id += bytes[i];
  return id;
}

// Whether the open file (seen through /proc/self/fd, a link by nature) is
// the file that `onDisk`, which must be no link, names now.
bool sameFile(const HostEntry& opened, const HostEntry& onDisk) {
  return opened.isTarget && onDisk.exists && !onDisk.isLink && opened.device == onDisk.device &&
         opened.inode == onDisk.inode;
}

[[noreturn]] void reportAnotherRun(const std::string& hostDir, const std::string& lockPath) {
  std::string holder = holderOf(lockPath);
  static std::string line;
  line = "kestrel: another run";
  if (!holder.empty()) line += " (process " + holder + ")";
  line += " is backing up to " + hostDir + " (lock " + lockPath + "); nothing was changed\n";
  setClosingReport(&line);
  endProgram(exitAnotherRun);
}

}  // namespace

std::vector<std::string> runLockPaths(std::string* hostDirOut) {
  // A backup directory that cannot be resolved (no such drive, a drive not
  // ready, a parent missing) cannot be written either: the destination check
  // ends the run with the drive message, and changes nothing.
  HostPath target;
  if (resolvePath(view(config.backupDir), target) != 0) return {};
  // Links inside the drive followed too, so every way to the folder meets
  // at one lock.
  std::string hostDir = target.path;
  if (target.exists) {
    std::string real = hostRealPath(target.path);
    if (!real.empty()) hostDir = real;
  }
  std::string lockName = "kestrel-" + escapedPath(hostDir) + ".lock";
  if (hostDirOut != nullptr) *hostDirOut = hostDir;
  std::vector<std::string> paths;
  for (const std::string& dir : lockDirs()) paths.push_back(joinHost(dir, lockName));
  return paths;
}

void lockBackupDir() {
  std::string hostDir;
  for (const std::string& lockPath : runLockPaths(&hostDir)) {
    // A lock file removed by the run that held it, between our open and our
    // lock, is no longer the lock: open it anew.
    for (int attempt = 0; attempt < 5; ++attempt) {
      int handle = -1;
      // The handle is closed when a command starts, so nothing the run
      // starts ever holds the lock, and the archiver's lock never waits on it.
      // A lock file that another user's run made may only be readable to
      // us, which is enough for the lock.
      if (hostOpenWrite(lockPath, true, handle) != 0 && hostOpenRead(lockPath, handle) != 0) break;
      if (hostTryLock(handle) != 0) {
        hostClose(handle);
        reportAnotherRun(hostDir, lockPath);
      }
      HostEntry opened = hostLookUp("/proc/self/fd/" + std::to_string(handle));
      if (!sameFile(opened, hostLookUp(lockPath))) {
        hostClose(handle);
        continue;
      }
      int note = -1;
      if (hostOpenWrite(lockPath, false, note) == 0) {
        std::string id = ownProcessId() + "\n";
        hostWriteAll(note, id.data(), long(id.size()));
        hostClose(note);
      }
      // Removed on the way out while still held; the handle itself stays
      // open until the process ends.
      hostRemoveOnExit(lockPath);
      return;
    }
  }
  // No place for a lock at all: the run goes on unguarded rather than not
  // at all.
}
