// kestrel, the unattended backup runner: one straight pass through the steps
// of a run. Each phase decides by itself whether it has work to do, and a few
// end the program themselves (missing configuration, drive message, abort,
// any failed strict file operation).
#include <cstdio>
#include <string>
#include <string_view>

#include "console.h"
#include "host.h"
#include "program_info.h"
#include "look_back.h"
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
static void takeBoardDataArg(const std::vector<std::string>& args) {
  Str255 commandLine;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) append(commandLine, ' ');
    append(commandLine, std::string_view(args[i]));
  }
  int at = 0;
  while (at < commandLine.length && std::uint8_t(commandLine.chars[at]) <= ' ') ++at;
  int end = at;
  while (end < commandLine.length && std::uint8_t(commandLine.chars[end]) > ' ') ++end;
  assign(boardDataArg, std::string_view(commandLine.chars + at, std::size_t(end - at)));
}

static const char helpText[] =
    "Usage: kestrel [--check] [--] [BOARD-DATA-DIR]\n"
    "       kestrel --verify [GENERATION|current|all]\n"
    "       kestrel --restore GENERATION|current PATTERN... --to DIR [--replace] [--dry-run]\n"
    "Backs up a bulletin board, unattended, from the directory that holds\n"
    "Kestrel.Cfg (made by kestrel-config) into the backup directory named there.\n"
    "BOARD-DATA-DIR: the DOS path of the folder of FBOARDS.DAT (C:\\BBS\\GFILES);\n"
    "after \"--\" it may begin with \"-\". --check changes nothing: it reports what a\n"
    "run would meet, each problem on a \"problem:\" line, and ends with that code.\n"
    "--verify reads every entry of the archives (or of a generation in HISTORY,\n"
    "or all) and checks it against its CRC-32 and sizes. --restore writes the\n"
    "entries whose DOS path matches a PATTERN (USERS.DAT, *.DIR, C:\\BBS\\*.DAT)\n"
    "under DIR by their path without the drive (DIR/BBS/USERS.DAT); a file there\n"
    "is replaced only with --replace; --dry-run lists what it would write.\n"
    "Neither locks the backup directory or writes anything else.\n"
    "Options: --check, --verify, --restore, --to DIR, --replace, --dry-run,\n"
    "-h or --help, --version; any other \"-\" word is refused.\n"
    "Environment:\n"
    "  KESTREL_DRIVES  drives, e.g. 'C=/srv/bbs;B=/var/backups' (unset: C: is /)\n"
    "  COMSPEC         the interpreter (doscmd) that runs each archive command\n"
    "  PATH            where the interpreter finds pkzip\n"
    "  KESTREL_THREADS threads --verify reads with (unset: every core)\n"
    "  NO_COLOR        no colours; KESTREL_FAST=1, KESTREL_SCREEN_DUMP=FILE and\n"
    "                  KESTREL_TRANSCRIPT=FILE are for tests\n"
    "Exit codes:\n"
    "  0    done: every command succeeded and the log trailer was appended\n"
    "  1    Kestrel.Cfg not found, or a file of the trash list found in an area\n"
    "  3    an unknown option, a bad or unsafe KESTREL_DRIVES, a path not found\n"
    "  23   the run reached its end, but a command failed, did not start (COMSPEC\n"
    "       unset, ...) or left a file out, or a name was skipped: see stderr\n"
    "  24   another run holds the backup directory; nothing was changed\n"
    "  255  Ctrl-C, SIGTERM or SIGHUP\n"
    "  any other: the DOS error of a failed file operation, or of the folder made\n"
    "  after the backup-drive message: 2 file not found, 4 too many open files,\n"
    "  5 access denied, 15 invalid drive, 100 read past end, 101 disk full,\n"
    "  103 file not open, 150 write-protected, 152 drive not ready\n"
    "Exit codes of --verify and --restore:\n"
    "  0    all good\n"
    "  1    nothing matched a PATTERN (--restore)\n"
    "  2    damage found: an archive or an entry fails its check (named on stderr)\n"
    "  3    bad usage, no Kestrel.Cfg here, or no such generation\n"
    "  4    a file in the way (--restore without --replace, or a link or folder\n"
    "       where a file goes): nothing was written\n"
    "  any other: the DOS error of a file --restore could not write\n";

// One of --check, --verify and --restore at most, and the restore's own
// options only with --restore: -1, or exitBadUsage after a line.
static int refuseMixedOptions(const ProgramArgs& args, int modes, bool isRestore) {
  const char* stray = nullptr;
  for (const char* option : {"--to", "--replace", "--dry-run"})
    if (!isRestore && hasOption(args, option)) stray = option;
  if (modes <= 1 && stray == nullptr) return -1;
  std::fprintf(stderr, "kestrel: %s (see kestrel --help)\n",
               stray != nullptr ? (std::string(stray) + " goes with --restore only").c_str()
                                : "--check, --verify and --restore go one at a time");
  return exitBadUsage;
}

int main(int argc, char** argv) {
  hostFillStandardHandles();
  ProgramArgs args;
  if (int code = readProgramArgs(argc, argv, "kestrel", helpText,
                                 {"--check", "--verify", "--restore", "--to=", "--replace", "--dry-run"}, args);
      code >= 0)
    return code;
  // With "--check", the other words are the command line of the run it looks at.
  bool isCheck = hasOption(args, "--check");
  bool isVerify = hasOption(args, "--verify");
  bool isRestore = hasOption(args, "--restore");
  if (int code = refuseMixedOptions(args, isCheck + isVerify + isRestore, isRestore); code >= 0) return code;
  if (isVerify || isRestore) {
    startFiles();
    startupDir = currentDir();
    return isVerify ? verifyStored(args.words)
                    : restoreStored(args.words, optionValue(args, "--to"), hasOption(args, "--replace"),
                                    hasOption(args, "--dry-run"));
  }
  if (!isCheck) startConsole();
  if (isCheck)
    if (int code = checkDriveMap(); code != 0) return code;
  startFiles();
  startupDir = currentDir();
  assign(appendPrefix, ">>");
  assign(discardSuffix, ">>NUL");
  takeBoardDataArg(args.words);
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
