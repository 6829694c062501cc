// The backup destination: proving it writable before the run, and the repeat
// of the write test at the end of the run.
#include <cstdio>
#include <string>
#include <string_view>

#include "console.h"
#include "host.h"
#include "runner.h"

namespace {

constexpr std::string_view driveErrorText = "\a\a\a\aError accessing backup drive...";
constexpr std::string_view diskMessageFirst = "  Please put a DISK in your,";
constexpr std::string_view diskMessageSecond =
    " BACKUP DRIVE and try Kestrel version 5.43 again...";
static_assert(diskMessageFirst.size() + diskMessageSecond.size() == 79);

// A backupDir too long for the name fails every operation on it with 3,
// rather than naming another file.
Str255 testFilePath() {
  Str255 path;
  takeDosPath(path, std::string(view(config.backupDir)) + "\\" + testFileName);
  return path;
}

// Ends with `error`, that of the failed directory creation: the screen
// asks for a disk, the exit code says what the drive did.
[[noreturn]] void reportDriveError(int error) {
  writeText(driveErrorText);
  writeLineEnd();
  pause(6000);
  selectStatusWindow();
  setBackground(1);
  setForeground(14);
  writeText(diskMessageFirst);
  writeText(diskMessageSecond);
  writeLineEnd();
  pause(6000);
  restoreNormalColours();
  endProgram(error);
}

// The host path of the test file, "" when it cannot be resolved.
std::string testFileHostPath(const Str255& path) {
  HostPath host;
  if (resolvePath(view(path), host) != 0) return "";
  return host.path;
}

}  // namespace

std::string testFileRefusal() {
  Str255 path = testFilePath();
  HostPath host;
  if (resolvePath(view(path), host) != 0 || !host.exists || host.isWriteProtected) return "";
  HostEntry entry = hostLookUp(host.path);
  if (!entry.isTarget) return "";
  std::string reason;
  if (!entry.isRegular) {
    reason = "not a regular file";
  } else if (!hostMayWrite(host.path)) {
    reason = "permission denied";
  } else if (entry.isReadOnly) {
    reason = "read-only";
  } else {
    return "";
  }
  std::string dosPath = dosPathOf(host.path);
  if (dosPath.empty()) dosPath = std::string(view(path));
  std::string line = dosPath + " (" + host.path + "): cannot write: " + reason + " (";
  if (entry.owner != hostUserId()) line += "owned by " + hostUserName(entry.owner) + ", ";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(entry.mode & 07777));
  return line + "mode " + mode + "); remove it";
}

void checkDestination() {
  selectWindow(3, 8, 79, 17);
  setForeground(15);
  writeText("Verifying drive...");
  pause(500);
  Str255 path = testFilePath();
  // Set for the text that follows: the error below or "Ok to continue...".
  setForeground(143);

  // Any failure to write the test file (no medium, write protection, a
  // missing directory, a read-only Test.Txt) gets the same second chance.
  TextFile probe;
  createTextFile(probe, path, Check::quiet);
  if (fetchError() == 0) {
    closeTextFile(probe);
    // A run that is broken off (Ctrl-C, SIGTERM, SIGHUP) leaves no test
    // file behind: one of root's would refuse the board user's next run.
    hostRemoveOnBreak(testFileHostPath(path));
    return;
  }
  // Asked before the directory creation, which changes nothing it sees.
  static std::string refusal;
  refusal = testFileRefusal();
  makeDir(config.backupDir, Check::quiet);
  int error = fetchError();
  if (error == 0) return;
  // The screen says what the DOS original said; standard error says which
  // file stood in the way, and why.
  if (!refusal.empty()) {
    refusal = "kestrel: " + refusal + "\n";
    setClosingReport(&refusal);
  }
  reportDriveError(error);
}

void showOkToContinue() {
  pause(1000);
  writeText("Ok to continue...");
  writeLineEnd();
  writeLineEnd();
  restoreNormalColours();
}

void finalDestinationCheck() {
  // Both quiet and unfetched: a medium taken out during the run leaves its
  // error pending, and the return to startupDir then ends the run with it.
  TextFile probe;
  Str255 path = testFilePath();
  createTextFile(probe, path, Check::quiet);
  if (probe.isOpen) closeTextFile(probe, Check::quiet);
  eraseFile(path, Check::quiet);
  hostRemoveOnBreak("");
}
