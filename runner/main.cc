// kestrel, the unattended backup runner: one straight pass through the steps
// of a run. Each phase decides by itself whether it has work to do, and a few
// end the program themselves (missing configuration, drive message, abort,
// any failed strict file operation).
#include <string_view>

#include "console.h"
#include "host.h"
#include "program_info.h"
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

static const char helpText[] =
    "Usage: kestrel [--check] [BOARD-DATA-DIR]\n"
    "Backs up a bulletin board, unattended, from the directory that holds\n"
    "Kestrel.Cfg (made by kestrel-config) into the backup directory named there.\n"
    "The first word of the command line is the DOS path of the file-board data.\n"
    "--check changes nothing: it reports what such a run would meet, each problem\n"
    "on a \"problem:\" line, and ends with that run's code (23: a command fails).\n"
    "Only \"--help\", \"--version\" and \"--check\", exactly, are options.\n"
    "\n"
    "Environment:\n"
    "  KESTREL_DRIVES  drives, e.g. 'C=/srv/bbs;B=/var/backups' (unset: C: is /)\n"
    "  COMSPEC         the command interpreter that runs each archive command\n"
    "                  (doscmd); unset or empty: nothing runs, exit code 23\n"
    "  PATH            where the interpreter finds pkzip\n"
    "  NO_COLOR        no colours on a terminal\n"
    "  KESTREL_FAST=1, KESTREL_SCREEN_DUMP=FILE, KESTREL_TRANSCRIPT=FILE\n"
    "                  for tests: no pauses, the last screen, every screen event\n"
    "\n"
    "Exit codes: 0 done, every command succeeded; 1 Kestrel.Cfg not found, or a\n"
    "trash-list file found; 23 the run reached its end, but a command failed (it\n"
    "could not start or ended with a code other than 0) or a name was skipped:\n"
    "standard error names each; 24 another run holds the backup directory (its\n"
    "lock is .kestrel-run.lock in it), nothing was changed; 255 Ctrl-C, SIGTERM\n"
    "or SIGHUP; any other: the DOS error of a failed file operation, also of the\n"
    "directory creation after the backup-drive message (2 file, 3 path, 5 access,\n"
    "15 drive, 100 read past end, 101 write, 150 write-protected, 152 not ready).\n";

int main(int argc, char** argv) {
  hostFillStandardHandles();
  if (int code = showProgramInfo(argc, argv, "kestrel", helpText); code >= 0) return code;
  // "--check" first: the rest is the command line of the run it looks at.
  bool isCheck = argc >= 2 && std::string_view(argv[1]) == "--check";
  if (!isCheck) startConsole();
  if (isCheck)
    if (int code = checkDriveMap(); code != 0) return code;
  startFiles();
  startupDir = currentDir();
  assign(appendPrefix, ">>");
  assign(discardSuffix, ">>NUL");
  takeBoardDataArg(isCheck ? argc - 1 : argc, isCheck ? argv + 1 : argv);
  if (isCheck) return checkRun();

  clearScreen();
  selectWindow(1, 1, 80, 23);
  setBackground(1);
  showBanner();

  loadConfig();
  lockBackupDir();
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
  endProgram(normalEndCode());
}
