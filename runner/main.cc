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

// Filled once and then read directly by other code: readConfigToLookBack and plannedArchives take
// config and startupDir from here, not as arguments, so main must set startupDir before it calls
// either mode of work.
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
  // The words are joined with single blanks and split again, so an argument that itself holds a
  // blank is cut: "C:\MY BBS" gives C:\MY.
  Str255 commandLine;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) append(commandLine, ' ');
    append(commandLine, std::string_view(args[i]));
  }
  // Compared as unsigned bytes: a letter above 0x7F would be negative in a signed char and pass
  // for a blank.
  int at = 0;
  while (at < commandLine.length && std::uint8_t(commandLine.chars[at]) <= ' ') ++at;
  int end = at;
  while (end < commandLine.length && std::uint8_t(commandLine.chars[end]) > ' ') ++end;
  // With no words at all both indexes stay 0 and boardDataArg becomes empty.
  assign(boardDataArg, std::string_view(commandLine.chars + at, std::size_t(end - at)));
}

// Text only: what is accepted is decided by the option list main gives to readProgramArgs, so a
// new option has to be added in both places.
static const char helpText[] =
    "Usage: kestrel [--check] [--] [BOARD-DATA-DIR]\n"
    "       kestrel --verify [GENERATION|all] [--against-board] [--repair]\n"
    "       kestrel --restore GENERATION PATTERN... --to DIR [--replace] [--dry-run]\n"
    "       kestrel --find PATTERN | --history\n"
    "Backs up a bulletin board, unattended, from the directory that holds\n"
    "Kestrel.Cfg (made by kestrel-config) into the backup directory named there.\n"
    "BOARD-DATA-DIR: the DOS path of the folder of FBOARDS.DAT (C:\\BBS\\GFILES);\n"
    "after \"--\" it may begin with \"-\". --check changes nothing: it reports what a\n"
    "run would meet, each problem on a \"problem:\" line, and ends with that code.\n"
    "--verify checks every stored entry (GENERATION: current, or a night of HISTORY);\n"
    "--restore writes the entries whose DOS path matches (USERS.DAT, C:\\BBS\\*.DAT)\n"
    "as DIR/BBS/USERS.DAT; --find lists them night by night; --history the nights.\n"
    "Options: those above, -h or --help, --version; any other \"-\" word is refused.\n"
    "Environment: KESTREL_DRIVES the drives ('C=/srv/bbs;B=/var/backups'; unset: C:\n"
    "is /), KESTREL_KEEP the nights kept in HISTORY ('daily=7,weekly=4'), COMSPEC\n"
    "the interpreter (doscmd), PATH where it finds pkzip, NO_COLOR, KESTREL_THREADS\n"
    "(--verify); for tests: KESTREL_FAST, KESTREL_SCREEN_DUMP, KESTREL_TRANSCRIPT.\n"
    "Exit codes: 0 done; 1 Kestrel.Cfg not found, or a file of the trash list found\n"
    "  in an area; 3 an unknown option, a bad KESTREL_DRIVES or KESTREL_KEEP, a path\n"
    "  not found; 23 the run reached its end, but a command failed, did not start or\n"
    "  left a file out, or a name was skipped (see stderr); 24 another run holds the\n"
    "  backup directory, nothing changed; 255 Ctrl-C, SIGTERM or SIGHUP; other: the\n"
    "  DOS error of a failed file operation (2, 5, 101 disk full, 150, 152 ...; see\n"
    "  kestrel(1)). --verify, --restore, --find: 0 all good, 1 nothing matched, 2\n"
    "  damage found (on stderr), 3 bad usage, 4 a file in the way: nothing written.\n";

// One of --check, --verify, --restore, --find and --history at most, and each one's own
// options only with it: -1, or exitBadUsage after a line.
static int refuseMixedOptions(const ProgramArgs& args, int modes, bool isVerify, bool isRestore) {
  // A later stray option overwrites an earlier one, so one line is printed however many there are:
  // --to with --repair in a plain run names --repair.
  std::string stray;
  for (const char* option : {"--to", "--replace", "--dry-run"})
    if (!isRestore && hasOption(args, option)) stray = std::string(option) + " goes with --restore only";
  for (const char* option : {"--against-board", "--repair"})
    if (!isVerify && hasOption(args, option)) stray = std::string(option) + " goes with --verify only";
  // No mode at all is the ordinary run and passes too. The answer is -1 because main takes 0 and
  // above as a code to exit with.
  if (modes <= 1 && stray.empty()) return -1;
  std::fprintf(stderr, "kestrel: %s (see kestrel --help)\n",
               !stray.empty() ? stray.c_str() : "--check, --verify, --restore, --find and --history go one at a time");
  return exitBadUsage;
}

int main(int argc, char** argv) {
  hostFillStandardHandles();
  ProgramArgs args;
  // A code of 0 or more ends the program here, a negative one lets it go on. "--to=" is listed
  // with its equals sign as the option that carries a value, fetched later with optionValue.
  if (int code = readProgramArgs(argc, argv, "kestrel", helpText,
                                 {"--check", "--verify", "--against-board", "--repair", "--restore", "--to=", "--replace",
                                  "--dry-run",
                                  "--find", "--history"},
                                 args);
      code >= 0)
    return code;
  // With "--check", the other words are the command line of the run it looks at.
  bool isCheck = hasOption(args, "--check");
  bool isVerify = hasOption(args, "--verify");
  bool isRestore = hasOption(args, "--restore");
  bool isFind = hasOption(args, "--find"), isHistory = hasOption(args, "--history");
  // The flags add up as numbers: a plain run gives 0, --find alone 1, and --check with --find 2,
  // which is refused.
  if (int code = refuseMixedOptions(args, isCheck + isVerify + isRestore + isFind + isHistory, isVerify, isRestore);
      code >= 0)
    return code;
  // Each look back returns from inside this block, so main does not reach startConsole,
  // startHistory or lockBackupDir for it.
  if (isVerify || isRestore || isFind || isHistory) {
    startFiles();
    // Needed before any of the calls below: planning the archives changes directory and comes back
    // to this one.
    startupDir = currentDir();
    // The run's commands are planned as a run builds them, redirections and all.
    assign(appendPrefix, ">>");
    assign(discardSuffix, ">>NUL");
    if (isHistory) {
      if (!args.words.empty()) {
        std::fprintf(stderr, "kestrel: --history takes no folder: start it in the folder of Kestrel.Cfg\n");
        return exitBadUsage;
      }
      return listHistory();
    }
    if (isFind) {
      // A shell that expands an unquoted *.DAT into several names is stopped here as well.
      if (args.words.size() != 1) {
        std::fprintf(stderr, "kestrel: --find takes one PATTERN, a DOS name or path (USERS.DAT, C:\\BBS\\*.DAT)\n");
        return exitBadUsage;
      }
      return findStored(args.words[0]);
    }
    return isVerify ? verifyStored(args.words, hasOption(args, "--against-board"), hasOption(args, "--repair"))
                    : restoreStored(args.words, optionValue(args, "--to"), hasOption(args, "--replace"),
                                    hasOption(args, "--dry-run"));
  }
  if (!isCheck) startConsole();
  if (isCheck)
    if (int code = checkDriveMap(); code != 0) return code;
  // In a check this is reached only when checkDriveMap returned 0.
  startFiles();
  // Taken before any phase changes directory; the end of the run returns to it.
  startupDir = currentDir();
  assign(appendPrefix, ">>");
  assign(discardSuffix, ">>NUL");
  takeBoardDataArg(args.words);
  // The last exit before the real run: history, screen, lock and log all start below this line.
  if (isCheck) return checkRun();
  startHistory();

  clearScreen();
  selectWindow(1, 1, 80, 23);
  setBackground(1);
  showBanner();

  loadConfig();
  // Must follow loadConfig, which supplies the name of the directory, and precede the log and the
  // archives, so that a second run ends with code 24 having changed nothing.
  lockBackupDir();
  checkDestination();
  showOkToContinue();
  // readConfigToLookBack does the same after its own reading, so a look back plans its commands
  // from the same values as the run.
  upperCaseConfig();
  startLog();
  // plannedArchives walks the same table, which keeps its list in the order of the run.
  for (const FixedArea& area : fixedAreas) archiveFixedArea(area);
  processUserEntries();
  processDirFiles();

  finalDestinationCheck();
  // The phases may leave another directory current; the DIR files' phase, for one, runs in the
  // backup directory.
  changeDir(startupDir);
  showCompletionLine();
  appendLogTrailer();
  restoreNormalColours();
  // normalEndCode is worked out before keepGeneration starts, and the program ends with whatever
  // keepGeneration returns, not with the code passed in.
  endProgram(keepGeneration(normalEndCode()));
}
