// kestrel, the unattended backup runner: one straight pass through the steps
// of a run. Each phase decides by itself whether it has work to do, and a few
// end the program themselves (missing configuration, drive message, abort,
// any failed strict file operation).
#include <string_view>

#include "../common/console.h"
#include "runner.h"

BackupConfig config;
Str255 startupDir;
Str255 appendPrefix;
Str255 discardSuffix;
Str255 sourceDir;
Str255 commandBuffer;
Str255 boardDataArg;
Str255 trashName;

// The DOS command line is one string split into words at blanks and control
// characters, with no quoting; only its first word is ever used.
static void takeBoardDataArg(int argc, char** argv) {
  Str255 commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) append(commandLine, ' ');
    append(commandLine, std::string_view(argv[i]));
  }
  int at = 0;
  while (at < commandLine.length && std::uint8_t(commandLine.chars[at]) <= ' ') ++at;
  int end = at;
  while (end < commandLine.length && std::uint8_t(commandLine.chars[end]) > ' ') ++end;
  assign(boardDataArg, std::string_view(commandLine.chars + at, std::size_t(end - at)));
}

int main(int argc, char** argv) {
  startConsole();
  startFiles();
  startupDir = currentDir();
  assign(appendPrefix, ">>");
  assign(discardSuffix, ">>NUL");
  takeBoardDataArg(argc, argv);

  clearScreen();
  selectWindow(1, 1, 80, 23);
  setBackground(1);
  showBanner();

  loadConfig();
  checkDestination();
  showOkToContinue();
  upperCaseConfig();
  startLog();
  for (const FixedArea& area : fixedAreas) archiveFixedArea(area);
  processUserEntries();
  processDirFiles();

  finalDestinationCheck();
  changeDir(startupDir);
  showCompletionLine();
  appendLogTrailer();
  restoreNormalColours();
  endProgram(0);
}
