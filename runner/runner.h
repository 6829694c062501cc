// kestrel, the backup runner: its program-wide records and the phases that
// main.cc calls in the order of a run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dos_file.h"
#include "dos_string.h"
#include "kestrel_cfg.h"

// Exit codes; the help text in main.cc tells the operator when each is
// given. A failed strict file operation ends the run with its DOS error
// number instead, through the file layer.
// The drive message ends with the DOS error of the failed directory
// creation.
enum RunnerExit : int {
  exitDone = 0,
  exitConfigMissing = 1,  // no Kestrel.Cfg in the start-up directory
  exitTrashFound = 1,     // a file of the trash list is in an area
  exitNotAllDone = 23,    // the run reached its end, but a command failed or a name was skipped
  exitAnotherRun = 24,    // another run holds the backup directory; nothing was changed
  exitInterrupted = 255,  // Ctrl-C, SIGTERM, SIGHUP, given by the console
};

// The configuration values, lines 1 to 11 of Kestrel.Cfg.
struct BackupConfig {
  Str255 backupDir, bbsDir, gfilesDir, altTextDir, messagesDir;
  Str255 backupAmount, deleteBak, logName, dirFlag;
  CountedString<4> userDirsFlag;
  Str255 userZipName;  // filled only by the user-defined entries phase
};

// One fixed board area: where its directory comes from and its constant texts.
struct FixedArea {
  Str255 BackupConfig::*areaValue;
  const char* skipMessage;
  const char* somePiece;  // nullptr: the command never follows backupAmount
  const char* allPiece;
  const char* zippingPhrase;
  const char* displayName;
};

// One 132-byte record of the host BBS program's FBOARDS.DAT, as read.
constexpr int fileBoardRecordSize = 132;
struct FileBoardRecord {
  CountedString<8> dirFileName;
  CountedString<82> dirFilePath;
};
// Decodes one record; a length byte larger than its field takes the field.
FileBoardRecord decodeFileBoardRecord(const std::uint8_t (&bytes)[fileBoardRecordSize]);
// The DIR list line of a record: its path directly followed by its name.
Str255 listLineOf(const FileBoardRecord& record);
// True when a list line holds "<", ">" or "|": it is then never handed to
// the command interpreter.
bool holdsRedirection(const Str255& line);

// Program-wide state, set up by main.cc.
extern BackupConfig config;
extern Str255 startupDir;       // current drive and directory at start
extern Str255 appendPrefix;     // ">>"
extern Str255 discardSuffix;    // ">>NUL"
extern Str255 sourceDir;        // the fixed area being archived
extern Str255 commandBuffer;    // the archiver commands of the fixed areas and user entries
extern Str255 boardDataArg;     // the first word of the command line
extern Str255 trashName;        // the trash-list line being scanned, upper-cased

constexpr const char* trashListName = "KR-Trash.Fil";
constexpr const char* testFileName = "Test.Txt";
// The start of every archiver command of the fixed areas and user entries.
constexpr const char* updateCommand = "PkZip -u -b ";

// The status line's window, rows 23 and 24; nothing else is set.
void selectStatusWindow();
// The 80-column status line message, in the given colours; the normal colours
// are restored afterwards.
void showStatus(const char* text, int foreground, int background);
// Writes the parts as one screen text, uncut: a screen line is no counted
// value, so a long directory name does not cost the words after it.
void writeJoined(std::initializer_list<std::string_view> parts);
// The rows 2 to 6 of the start-up banner and the first status message.
void showBanner();
// "Backup Complete, Thanks for using ..." on the status line, cursor left at
// the start of row 24, colours left cyan on blue.
void showCompletionLine();
// "Backup in progress, Please Wait..." on the status line.
void showInProgressStatus();

// A value of Kestrel.Cfg or an FBOARDS.DAT record pasted into a command
// line, and where it came from, so that a command refused because of it
// names both.
struct CommandValue {
  std::string_view text;
  std::string origin;     // "the user entry on Kestrel.Cfg line 12", "FBOARDS.DAT record 2"
  bool isOnePath = true;  // one path or name, which a blank would split in two
};
// The origins of the Kestrel.Cfg values that go into command lines.
CommandValue backupDirValue();
CommandValue logNameValue();
CommandValue userZipNameValue();
// One command line of the run as its phase builds it: the line, the option
// it is handed over with ("/C " or "/c "), and the values pasted into it.
// The values look into the records they came from, which must outlive it.
struct ShellCommand {
  Str255 line;
  const char* option = "/c ";
  std::vector<CommandValue> values;
};
// Why `commandLine`, built from `values`, would not reach its program as the
// runner built it: a control byte or a double quote in a value, a blank in
// one path, or a tail longer than the interpreter takes, which would cut the
// runner's own redirection at its end. "" when it would. A line that ends
// with logAppendSuffix() is built from the backup directory and the log name
// as well.
std::string whyNotAsBuilt(const Str255& commandLine, const char* option,
                          std::vector<CommandValue> values = {});
std::string whyNotAsBuilt(const ShellCommand& command);
// Hands `commandLine` to the interpreter that COMSPEC names, with `option`
// ("/C " or "/c "), in the current directory, and waits. The screen and the
// log never depend on how it ended; a command that could not start or
// ended with a code other than 0 goes into the closing report, and so does
// one that whyNotAsBuilt refuses, which is then never started.
// A command that archives one file that may rightly be missing (a DIR file
// of a board that has no files yet) passes it as `mayBeMissing`: pkzip's
// exit 18 then counts as done when the file still names nothing after it.
void runThroughShell(const Str255& commandLine, const char* option,
                     std::vector<CommandValue> values = {}, const Str255* mayBeMissing = nullptr);
void runThroughShell(const ShellCommand& command, const Str255* mayBeMissing = nullptr);
// What runThroughShell would do with `command`, done by a runner that starts
// nothing: a command it would hand to the interpreter is recorded as the
// transcript's exec event, not started, in the current directory; one it
// would refuse (whyNotAsBuilt) or could not hand over (no COMSPEC) is not.
void planThroughShell(const ShellCommand& command);
// Counts `commandLine` as a command of the run that was not started, for
// the reason `why`, in the closing report.
void noteNotStarted(const Str255& commandLine, const char* option, std::string_view why);
// Adds "kestrel: " + `line` to the closing report.
void noteReportLine(std::string_view line);
// Why the DOS path names nothing, as pkzip tells a FILE that is not there
// ("no folder C:\NOPE", "it is not there"), or "" when it names something
// (a pattern in a folder that is there does, whether or not it matches).
std::string whyNamesNothing(std::string_view path);
// The interpreter's path as runThroughShell starts it: COMSPEC, cut to 79.
Str255 interpreterPath();
// The tail the interpreter gets: `option` + `commandLine`, cut to 126.
Str255 commandTail(const Str255& commandLine, const char* option);

// The closing report (shell.cc): what the run left undone, written on
// standard error after the screen on every way out.
struct UndoneWork {
  long long commands = 0;        // handed to the interpreter (or meant to be)
  long long failedCommands = 0;
  long long skippedNames = 0;
  long long leftOutFiles = 0;        // as the failed commands' archiver told them
  bool isNoInterpreterSaid = false;  // "no command was started" is said once
  std::size_t linesLength = 0;   // of the report: its lines, one each, in order
};
extern UndoneWork undone;
// A name found by a search that was left alone because `dir` + "\" + `name`
// would not fit in a DOS path.
void noteSkippedName(const Str255& dir, const Str255& name);
// The archiver's notes of one command (pkzip_notes.cc): a file made for it
// alone, named to it in the environment (pkzipNotesVariable).
struct CommandNotes {
  std::string dir, path;  // "" when none could be made: the command runs without
};
// Makes the notes file and names it to the commands started from now on.
void openCommandNotes(CommandNotes& notes);
// What the command wrote into it, once it has ended; the file, its folder
// and the setting are gone afterwards.
std::string closeCommandNotes(CommandNotes& notes);

// exitNotAllDone when a command failed or a name was skipped, else exitDone.
int normalEndCode();

// One run at a time (run_lock.cc): takes the lock of the backup directory,
// making the directory first when it is not there, or ends the program with
// exitAnotherRun, having changed nothing.
void lockBackupDir();
// The host path of that lock, a file inside the backup directory ("" while
// the directory is not there), and the host folder it guards.
std::string runLockPath(std::string* hostDir = nullptr);
// Why the run lock at `lockPath`, which is there, cannot be opened, as a
// run ends with it ("PATH: cannot open the run lock: REASON"): for the
// error `error` an open gave, or, with 0, the reason an open would fail
// for ("" when it would not).
std::string runLockRefusal(const std::string& lockPath, int error = 0);

// The loading phase: lines 1 to 10 of Kestrel.Cfg into `config`. Does not
// return when the file is missing (exitConfigMissing) or cannot be read.
void loadConfig();
// Whether Kestrel.Cfg is an ordinary file of the current directory.
bool configExists();
// Lines 1 to 10 of Kestrel.Cfg into `config`: 0, or (quiet) the error that
// would end a run.
int readConfigValues(Check check = Check::strict);
// The words for a Kestrel.Cfg read as one line because its line ends are LF
// (DOS path, host path, what to do), "" when its values hold no LF.
std::string configLineEndsRefusal();
// Upper-cases the values that the runner compares (after "Ok to continue...").
void upperCaseConfig();
// Opens Kestrel.Cfg afresh in the current directory and skips lines 1 to 10.
void reopenConfigPastLine10(TextFile& file, Check check = Check::strict);

// Proves backupDir writable or makes it; does not return after the drive
// message (exit code: the error of making the directory).
void checkDestination();
void showOkToContinue();
// Why the test file in the backup directory cannot be rewritten, as
// "B:\Test.Txt (HOST PATH): cannot write: REASON (owned by U, mode M); remove
// it" (the owner only when that is another user), or "" when it is not there
// or may be written.
std::string testFileRefusal();

// The log (log.cc): the new log with its header, "Updating LOG" and the dot
// line.
void startLog();
// ">>" + backupDir + "\" + logName, as it stands now.
Str255 logAppendSuffix();
// "Writing " + backupDir + "\" + logName in red, and a line end: what the
// archive steps show once their command has run.
void showWritingLog();
// The eight log trailer commands, in order, and the running of them.
std::vector<ShellCommand> logTrailerCommands();
void appendLogTrailer();

// One fixed area: skip message, or safety steps, the archiver command and the
// "Writing" line.
extern const FixedArea fixedAreas[4];
void archiveFixedArea(const FixedArea& area);
// The area's archiver command, as commandBuffer then holds it: stored when
// backupAmount names a known amount (the messages area always), otherwise
// what the buffer already held (at first nothing).
ShellCommand fixedAreaCommand(const FixedArea& area);
// Why the run could not archive the area folder `dir` that the file layer
// finds: "cannot enter: permission denied", "cannot read: ...", with its host
// path in `hostPath`; "" when it can enter and read it, or does not find it.
// The host's current directory may be left in `dir`.
std::string areaFolderFailure(const Str255& dir, std::string& hostPath);

// The trash-list scan of sourceDir; does not return when a listed file is
// present (the abort screen naming sourceDir + "\" + trashName, a key,
// exitTrashFound).
void scanTrashList();
// Empties and erases every *.BAK of sourceDir when erasesBakFiles().
void deleteBakFiles();
// Whether deleteBak asks for the *.BAK clean-up: it begins with "Y".
bool erasesBakFiles();
// Whether an ordinary file of the current directory bears `name` (upper
// case), as a DOS listing shows the names.
bool isPresent(const Str255& name);

void processUserEntries();
// Kestrel.Cfg opened afresh in the start-up directory, made current, with
// line 11 read into config.userZipName; the entries follow.
void openUserEntries(TextFile& file, Check check = Check::strict);
// The next entry after `lineNumber` (upper-cased, empty lines passed over),
// with its line number: false at the end of the file or, quiet, at an error.
bool readUserEntry(TextFile& file, Str255& entry, long long& lineNumber,
                   Check check = Check::strict);
// An entry's two commands: its log line and its archiver run.
ShellCommand userEntryEcho(const Str255& entry, long long lineNumber);
ShellCommand userEntryCommand(const Str255& entry, long long lineNumber);

void processDirFiles();
// The archive of the DIR files, in the backup directory, where the phase runs.
constexpr const char* dirFilesArchive = "orb-dirs.zip";
// BOARD-DATA-DIR + "\FBOARDS.DAT", its first 79 characters, as the phase
// opens it.
Str255 boardDataPath();
// Whether a record's list line can go into the list file: read back by the
// line rule, a CR or LF would split it and a Ctrl-Z end the list there.
bool isListable(const Str255& line);
// A list line's two commands, from FBOARDS.DAT record `recordNumber`.
ShellCommand dirFileEcho(const Str255& line, long long recordNumber);
ShellCommand dirFileCommand(const Str255& line, long long recordNumber);
// The commands of the phase switched off, in order: its two log lines and
// the log trailer.
std::vector<ShellCommand> dirFilesOffCommands();

// The create-and-erase of Test.Txt at the end; both quiet, errors left pending.
void finalDestinationCheck();

// An archiver command as doscmd will take it: the tail cut as the runner
// cuts it, redirections out, words split, then read by pkzip's own parser
// into `options`. True when it runs pkzip on a command line pkzip takes.
struct Options;  // pkzip_options.h
bool archiverOptionsOf(const Str255& commandLine, const char* option, Options& options);

// kestrel --check (check.cc): what a run started here would meet, reported
// on standard output without changing anything; gives the exit code.
int checkRun();
// The part of the check that comes before the drives are read: a drive map
// (or a drive-map file) that every run would refuse, said as a problem.
// 0, or the code of that refusal.
int checkDriveMap();

// History (history.cc): the nights kept in the backup directory's folder
// HISTORY, one generation a run, when KESTREL_KEEP asks for them.
// Reads KESTREL_KEEP and takes the run's start time; a malformed value ends
// the program here, one line on standard error, exit 3, nothing done.
void startHistory();
// Why KESTREL_KEEP would stop a run, "" when it would not.
std::string keepSettingRefusal();
// Takes note of the archive that an archiver command names, as pkzip finds
// it from the current directory, once the command has run (while history
// is on).
void noteCommandArchive(const Str255& commandLine, const char* option);
// At the end of a run that ended `code` (0 or exitNotAllDone), under the
// run's lock: tonight's generation made, then the rules applied. The code
// the run ends with: `code`, or exitNotAllDone when either failed (said on
// standard error).
int keepGeneration(int code);
// What --check says of history: its lines, the ones that need the
// operator's eye beginning with "note: ".
std::vector<std::string> historyCheckLines();
// What --history says: the generations, newest first, each with its start,
// its run's exit code, the bytes it alone holds (what removing it would
// free) and the rule that keeps it, then the totals.
std::vector<std::string> historyListLines();

// The archive that the archiver command `command` works on, found as pkzip
// finds it from the current directory (check.cc): false when the command is
// no archiver command or pkzip could not reach its archive.
struct ArchiveTarget;  // pkzip_choose.h
bool plannedArchiveOf(const ShellCommand& command, ArchiveTarget& archive);
// The host paths of the files that command's archiver would take, chosen as
// pkzip chooses them from the current directory (those no DOS name can
// hold left out).
std::vector<std::string> plannedFilesOf(const ShellCommand& command);
