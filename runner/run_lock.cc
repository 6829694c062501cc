// One run at a time over a backup directory: a kernel lock (flock) on a
// hidden file inside the directory itself. The lock is the folder's, not its
// name's: every drive map, letter, link or mount that reaches the folder
// meets the same file, and a killed run leaves nothing that stops the next
// one. Only a user who may write the folder can make or replace the file,
// and it is open to its owner alone (0600), so no one else can hold it; a
// lock on the folder's own handle would be open to any user who can list it.
#include <cstdio>
#include <string>

#include "console.h"
#include "dos_error.h"
#include "dos_file.h"
#include "host.h"
#include "runner.h"

namespace {

// "kestrel: B:\.kestrel-run.lock (HOST PATH): ", as every line names a file.
std::string lockLineStart(const std::string& lockPath) { return "kestrel: " + namedByHost(lockPath) + ": "; }

// A dot hides it from every DOS search (the archiver's, the clean-up's and
// the runner's), and no DOS name is spelt like it, so it never meets the
// log, the user archive or HISTORY.
constexpr const char* lockFileName = ".kestrel-run.lock";

[[noreturn]] void reportAnotherRun(const std::string& hostDir, const std::string& lockPath) {
  int holder = 0;
  hostIsLockHeld(lockPath, &holder);
  static std::string line;
  line = lockLineStart(lockPath) + "cannot take the run lock: another run";
  // Named only as the kernel's table of locks shows it: whatever a file
  // holds may be anyone's word.
  if (holder > 0) line += " (process " + std::to_string(holder) + ")";
  line += " is backing up to " + hostDir + "; nothing was changed\n";
  setClosingReport(&line);
  endProgram(exitAnotherRun);
}

// The lock file is there, but this user may not open it: most often a
// folder shared with its owner, whose runs the lock must keep out.
[[noreturn]] void reportUnopenedLock(const std::string& lockPath, int error) {
  static std::string line;
  line = "kestrel: " + runLockRefusal(lockPath, error) + "; nothing was changed\n";
  setClosingReport(&line);
  endProgram(error);
}

}  // namespace

std::string runLockRefusal(const std::string& lockPath, int error) {
  HostEntry entry = hostLookUp(lockPath);
  std::string line = namedByHost(lockPath) + ": cannot open the run lock: ";
  if (entry.isLink) return line + "a symbolic link; remove it";
  if (!entry.isRegular) return line + "not a regular file; remove it";
  if (entry.names > 1) return line + "another name of a file elsewhere (a hard link); remove it";
  if (entry.owner != hostUserId() && (error != 0 || !hostMayWrite(lockPath))) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(entry.mode & 07777));
    std::string owner = hostUserName(entry.owner);
    return line + "permission denied (owned by " + owner + ", mode " + mode + "); run as " + owner;
  }
  if (error != 0) return line + "DOS error " + std::to_string(error);
  return "";
}

std::string runLockPath(std::string* hostDirOut) {
  // A backup directory that is not there (yet) holds no lock.
  HostPath target;
  if (resolvePath(view(config.backupDir), target) != 0 || !target.exists) return "";
  if (!hostLookUp(target.path).isDirectory) return "";
  if (hostDirOut != nullptr) *hostDirOut = target.path;
  return joinHost(target.path, lockFileName);
}

void lockBackupDir() {
  // A folder that is not there yet is made first, so that the lock lives in
  // it as in every later run's. When it cannot be made (no such drive, a
  // drive not ready, a parent missing), the destination check ends the run
  // with the drive message, having changed nothing.
  HostPath target;
  if (resolvePath(view(config.backupDir), target) != 0) return;
  if (!target.exists) {
    makeDir(config.backupDir, Check::quiet);
    if (fetchError() != 0) return;
  }
  std::string hostDir;
  std::string lockPath = runLockPath(&hostDir);
  if (lockPath.empty()) return;
  bool isThere = hostLookUp(lockPath).exists;
  int handle = -1;
  // The handle is closed when a command starts, so nothing the run starts
  // ever holds the lock, and the archiver's lock never waits on it.
  if (int error = hostOpenPrivate(lockPath, handle); error != 0) {
    if (isThere) reportUnopenedLock(lockPath, error);
    // A folder this user cannot write: the destination check says so.
    return;
  }
  if (hostTryLock(handle) != 0) {
    hostClose(handle);
    reportAnotherRun(hostDir, lockPath);
  }
  // Held until the process ends; the file stays for the next run.
}
