// The backup destination: proving it writable before the run, starting the
// log there, and the repeat of the write test at the end of the run.
#include <string_view>

#include "console.h"
#include "runner.h"

namespace {

constexpr std::string_view driveErrorText = "\a\a\a\aError accessing backup drive...";
constexpr std::string_view diskMessageFirst = "  Please put a DISK in your,";
constexpr std::string_view diskMessageSecond =
    " BACKUP DRIVE and try Kestrel version 5.43 again...";
static_assert(diskMessageFirst.size() + diskMessageSecond.size() == 79);

constexpr std::string_view logHyphenLine = "             -------------------------------------";
constexpr std::string_view logWelcomeLine = "             Welcome to the Kestrel v5.43 Log File";
static_assert(logHyphenLine.size() == 13 + 37 && logWelcomeLine.size() == 13 + 37);

// The dot line under "Updating": 46 dots in thirteen groups, each group
// followed by its pause, so the row fills at an uneven pace.
struct DotGroup {
  int dots;
  int pauseMs;  // 0: none
};
constexpr DotGroup dotGroups[13] = {
    {3, 400}, {3, 300}, {4, 125}, {2, 150}, {4, 120}, {4, 170}, {4, 150},
    {4, 120}, {4, 126}, {6, 160}, {3, 120}, {3, 120}, {2, 0},
};

Str255 testFilePath() { return concat(config.backupDir, "\\", testFileName); }

[[noreturn]] void reportDriveError() {
  writeText(driveErrorText);
  writeLineEnd();
  pause(6000);
  selectWindow(1, 23, 80, 24);
  setBackground(1);
  setForeground(14);
  writeText(diskMessageFirst);
  writeText(diskMessageSecond);
  writeLineEnd();
  pause(6000);
  restoreNormalColours();
  endProgram(0);
}

}  // namespace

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
    return;
  }
  makeDir(config.backupDir, Check::quiet);
  if (fetchError() == 0) return;
  reportDriveError();
}

void showOkToContinue() {
  pause(1000);
  writeText("Ok to continue...");
  writeLineEnd();
  writeLineEnd();
  restoreNormalColours();
}

void startLog() {
  // "B:" alone keeps drive B's current directory, so the header may land
  // elsewhere than B:\ where the later appends go.
  changeDir(config.backupDir);
  restoreNormalColours();
  TextFile log;
  createTextFile(log, config.logName);
  writeTextLine(log, logHyphenLine);
  writeTextLine(log, logWelcomeLine);
  writeTextLine(log, logHyphenLine);
  closeTextFile(log);

  setForeground(4);
  writeJoined({"Updating ", view(config.logName)});
  writeLineEnd();
  setForeground(15);
  for (const DotGroup& group : dotGroups) {
    writeText(std::string_view("......", std::size_t(group.dots)));
    if (group.pauseMs > 0) pause(group.pauseMs);
  }
  writeLineEnd();
  restoreNormalColours();
  changeDir(startupDir);
}

void finalDestinationCheck() {
  // Both quiet and unfetched: a medium taken out during the run leaves its
  // error pending, and the return to startupDir then ends the run with it.
  TextFile probe;
  Str255 path = testFilePath();
  createTextFile(probe, path, Check::quiet);
  if (probe.isOpen) closeTextFile(probe, Check::quiet);
  eraseFile(path, Check::quiet);
}
