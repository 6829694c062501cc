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

// "owned by U, mode M" of a host file or folder.
std::string ownerAndMode(const HostEntry& entry) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(entry.mode & 07777));
  return "owned by " + hostUserName(entry.owner) + ", mode " + mode;
}

// Why the folder `dosDir`, which is there, takes no new file: its rights
// and what to do, or the DOS error in words.
std::string whyNothingGoesIn(const std::string& dosDir, int error) {
  HostPath host;
  if (error == errorWriteProtected)
    return "write-protected (its drive is mapped \",ro\" in KESTREL_DRIVES, or mounted read-only)";
  if (resolvePath(dosDir, host) == 0 && host.exists && !hostMayWrite(host.path)) {
    std::string user = hostUserName(hostUserId());
    return "permission denied (the folder " + dosPathOf(host.path) + " is " + ownerAndMode(hostLookUp(host.path)) +
           "); let " + user + " write that folder, or run as its owner";
  }
  return std::string(dosErrorName(error));
}

// The parent folder of a DOS path ("B:\A" of "B:\A\B", "B:\" of "B:\A"),
// "" when it has none.
std::string parentOf(const std::string& dosPath) {
  std::size_t cut = dosPath.find_last_of('\\');
  if (cut == std::string::npos || cut + 1 == dosPath.size()) return "";
  return dosPath.substr(0, cut == 2 && dosPath[1] == ':' ? 3 : cut);
}

// What the drive message stands for, on standard error: the folder or the
// test file that could not be written, the operation, and why.
std::string driveFailure(const Str255& testPath, int createError, int makeError) {
  // A Kestrel.Cfg read as one line gives a backup directory no disk has.
  if (std::string lineEnds = configLineEndsRefusal(); !lineEnds.empty()) return lineEnds;
  std::string dir(view(config.backupDir));
  HostPath host;
  int error = resolvePath(dir, host);
  std::string drive = dir.size() >= 2 && dir[1] == ':' ? dir.substr(0, 2) : std::string(view(currentDir())).substr(0, 2);
  std::string making = namedInFull(dir) + ": cannot make the backup folder: ";
  if (error == errorInvalidDrive) return making + "drive " + drive + " is not in KESTREL_DRIVES";
  if (error == errorDriveNotReady) return making + "the folder of drive " + drive + " is not there";
  if (error == 0 && host.exists)
    return namedInFull(view(testPath)) + ": cannot create the test file: " + whyNothingGoesIn(dir, createError);
  // The topmost folder on the way that is not there.
  std::string missing;
  for (std::string up = parentOf(dir); !up.empty(); up = parentOf(up)) {
    HostPath above;
    if (resolvePath(up, above) == 0 && above.exists) {
      if (missing.empty()) return making + whyNothingGoesIn(up, makeError);
      break;
    }
    missing = up;
  }
  if (!missing.empty()) return making + "path not found (no folder " + missing + ")";
  return making + std::string(dosErrorName(makeError));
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
  int createError = fetchError();
  if (createError == 0) {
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
  // file or folder stood in the way, and why.
  setEndReason(refusal.empty() ? driveFailure(path, createError, error) : refusal);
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
