// The log in backupDir. The runner writes only its header itself; every
// line after it is appended by the interpreter, through the ">>" suffix that
// ends each command, so the log reads as what the commands reported.
#include <string_view>
#include <vector>

#include "console.h"
#include "runner.h"

namespace {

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

// The log trailer: each command is the text before the append suffix. The
// thank-you line and the first two notices are 59 characters, the last two 60.
constexpr std::string_view emptyLogLine = "Echo. ";
constexpr std::string_view trailerLines[] = {
    "Echo          Thank you for using \"Kestrel\" version 5.43   ",
    "Echo      Copyright (C) 1992-1995 The Kestrel Project      ",
    "Echo  Call The Kestrel's Nest BBS for the latest releases  ",
    "Echo             Port Kestrel   (555) 555-0147              ",
    "Echo               KestrelNet node 9:555/147                ",
};
static_assert(trailerLines[0].size() == 59 && trailerLines[1].size() == 59);
static_assert(trailerLines[2].size() == 59);
static_assert(trailerLines[3].size() == 60 && trailerLines[4].size() == 60);

}  // namespace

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

Str255 logAppendSuffix() {
  return concat(appendPrefix, config.backupDir, "\\", config.logName);
}

void showWritingLog() {
  setForeground(4);
  writeText("Writing ");
  writeText(config.backupDir);
  writeText("\\");
  writeText(config.logName);
  writeLineEnd();
}

std::vector<ShellCommand> logTrailerCommands() {
  // Each command is built from the values as they stand.
  std::vector<ShellCommand> commands;
  for (int i = 0; i < 3; ++i) commands.push_back({concat(emptyLogLine, logAppendSuffix()), "/c ", {}});
  for (std::string_view line : trailerLines) commands.push_back({concat(line, logAppendSuffix()), "/c ", {}});
  return commands;
}

void appendLogTrailer() {
  // Nothing the interpreter does is looked at, so a missing COMSPEC leaves
  // no trailer.
  for (const ShellCommand& command : logTrailerCommands()) runThroughShell(command);
}
