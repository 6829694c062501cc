// kestrel --check: the steps of a run, walked without doing them. Where a run
// would write, the check asks whether that write could succeed; where a run
// would hand a command to the interpreter, it looks for what the command
// needs. It moves through the drives and directories as a run does (a
// change of directory writes nothing) and uses only quiet operations, so no
// run-time error report can end it. Nothing is created, made or locked: the
// run lock is only looked at. The commands come from the phases' own
// procedures and pkzip's own reading of a command line; the check only
// reports on them, and hands each to a runner that starts nothing
// (planThroughShell), so that the transcript lists what a run would start.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "console.h"
#include "doscmd.h"
#include "host.h"
#include "pkzip_choose.h"
#include "runner.h"
#include "zip_read.h"

namespace {

struct CheckState {
  int stopCode = -1;            // the code of the first step that would end a run
  bool commandFails = false;    // a command of the run would fail
  bool hasConfig = false;       // Kestrel.Cfg read
  bool isConfigLfEnded = false; // its lines end in LF alone
  bool backupDirMissing = false;  // a run would make it
  bool backupDirUnusable = false; // a run would end at the drive message
  std::vector<Str255> trashNames;
  bool areBakFilesErased = false;  // while counting an area's files
  std::vector<std::string> pkzipSaid;      // pkzip's report lines, of the choice just made
  std::unordered_set<std::string> taken;   // host paths of the files the planned commands take
  std::string areaHosts[4];                // the host folders of the areas a run enters
};
CheckState state;

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

// A value as text: its control bytes as ^X, so that a line end or an
// escape in Kestrel.Cfg neither breaks the report's lines nor reaches the
// terminal.
std::string text(const Str255& value) { return caretShown(view(value)); }

// A DOS path as the run's programs show it: as the drive map finds it, the
// names' case as on disk, and one backslash between names however the
// values were joined ("B:\\ALT-TEXT.ZIP" is B:\ALT-TEXT.ZIP).
std::string shownPath(std::string_view dosPath) {
  HostPath host;
  std::string shown;
  if (resolvePath(dosPath, host) == 0) shown = dosPathOf(host.path);
  if (shown.empty()) {
    for (char c : dosPath)
      if (c != '\\' || shown.empty() || shown.back() != '\\') shown += c;
  }
  return caretShown(shown);
}
std::string shownPath(const Str255& dir, std::string_view name) {
  std::string path(view(dir));
  if (!path.empty() && path.back() != '\\') path += '\\';
  return shownPath(path + std::string(name));
}

// The host path a DOS path names, "" when the drive map has none for it.
std::string hostPathOf(std::string_view dosPath) {
  HostPath host;
  return resolvePath(dosPath, host) == 0 ? host.path : "";
}

// "; its host path: /srv/bbs/BBS/NOPE" for a DOS path the drive map
// resolves, "" for one it does not (no such drive, a drive not ready).
std::string hostPathNote(std::string_view dosPath) {
  std::string host = hostPathOf(dosPath);
  return host.empty() ? "" : "; its host path: " + caretShown(host);
}

// "C:\BBS\Kestrel.Cfg (/srv/bbs/BBS/Kestrel.Cfg)": a file named both ways.
std::string bothNames(std::string_view dosPath) {
  std::string host = hostPathOf(dosPath);
  return shownPath(dosPath) + (host.empty() ? "" : " (" + caretShown(host) + ")");
}

// "1 file", "2 files"; "1 entry", "2 entries".
std::string counted(long long count, const char* noun, const char* nouns = nullptr) {
  if (count == 1) return "1 " + std::string(noun);
  return std::to_string(count) + " " + (nouns != nullptr ? nouns : std::string(noun) + "s");
}

std::string errorText(int error) {
  std::string_view name = dosErrorName(error);
  return std::to_string(error) + " (" + std::string(name.empty() ? "error" : name) + ")";
}

// What would end a run with `code`; the first in the order of a run decides
// the check's own exit code.
void stopProblem(int code, const std::string& what) {
  say("problem: " + what + "; this ends a run with exit code " + std::to_string(code));
  if (state.stopCode < 0) state.stopCode = code;
}

// A command a run would reach, handed to the runner that starts nothing. A
// run ends at the first step that stops it, so it reaches none after that.
void plan(const ShellCommand& command) {
  if (state.stopCode < 0) planThroughShell(command);
}

// What would make a command of the run fail; the run goes on.
void commandProblem(const std::string& what) {
  say("problem: " + what);
  state.commandFails = true;
}

// A command of the run that would not start, as the closing report names it.
// The command is shown with its control bytes as ^X, as the closing report
// shows it: a record's bytes must not reach the terminal as a sequence.
void notStartedProblem(const std::string& why, const Str255& command, const char* option) {
  commandProblem(why + "; a run does not start " + option + caretShown(view(command)));
}

// An entry's or a record's two commands, the log line and the archiver run:
// both planned, and one problem when both would not start for one reason.
// The log commands' own values are reported once, by reportLogCommands.
// True when the archiver command would start.
bool planEntry(const ShellCommand& echo, const ShellCommand& command) {
  plan(echo);
  plan(command);
  std::string why = whyNotAsBuilt(command);
  std::string echoWhy = whyNotAsBuilt(echo);
  if (echoWhy.rfind(echo.values.front().origin, 0) != 0) echoWhy.clear();
  if (!echoWhy.empty() && echoWhy == why)
    commandProblem(why + "; a run starts neither of its two commands");
  else if (!echoWhy.empty())
    notStartedProblem(echoWhy, echo.line, "/c ");
  if (!why.empty() && echoWhy != why) notStartedProblem(why, command.line, command.option);
  return why.empty();
}

std::string parentOf(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : hostPath.substr(0, slash);
}

// What creating `path` anew would meet, as the file layer's create decides
// it and the host would: 0 or the DOS error.
int createError(const Str255& path) {
  HostPath host;
  if (int error = resolvePath(view(path), host); error != 0) return error;
  if (int error = mayReplace(host); error != 0) return error;
  // A FIFO, a socket or a device is never opened as a file.
  if (host.exists) {
    HostEntry entry = hostLookUp(host.path);
    if (entry.isTarget && !entry.isRegular) return errorAccessDenied;
  }
  std::string needsWrite = host.exists ? host.path : parentOf(host.path);
  return hostMayWrite(needsWrite) ? 0 : int(errorAccessDenied);
}

// What making the one directory level `path` would meet.
int makeDirError(const Str255& path) {
  HostPath host;
  if (int error = resolvePath(view(path), host); error != 0) return error;
  if (host.exists) return errorAccessDenied;
  if (host.isWriteProtected) return errorWriteProtected;
  return hostMayWrite(parentOf(host.path)) ? 0 : int(errorAccessDenied);
}

struct ArchiverCall {
  bool isArchiver = false;
  Options options;
};
ArchiverCall archiverCallOf(const ShellCommand& command) {
  ArchiverCall call;
  call.isArchiver = archiverOptionsOf(command.line, command.option, call.options);
  return call;
}

}  // namespace

bool plannedArchiveOf(const ShellCommand& command, ArchiveTarget& archive) {
  ArchiverCall call = archiverCallOf(command);
  return call.isArchiver && findArchive(call.options, archive) == 0;
}

std::vector<std::string> plannedFilesOf(const ShellCommand& command) {
  ArchiverCall call = archiverCallOf(command);
  ArchiveTarget archive;
  std::vector<std::string> hostPaths;
  if (!call.isArchiver || findArchive(call.options, archive) != 0) return hostPaths;
  std::vector<Candidate> files = chooseFiles(call.options.files, archive);
  dropBadNames(files);
  for (const Candidate& file : files) hostPaths.push_back(file.hostPath);
  return hostPaths;
}

namespace {

int readHostFileAt(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  return hostReadAt(*static_cast<int*>(context), (long long)offset, buffer, long(size));
}

// An archive's directory, read and checked as pkzip checks it before it
// builds on it: `error` when it could not be read, else `isSound`.
struct ReadArchive {
  int error = 0;
  bool isSound = false;
  ZipDirectory directory;
  ZipDamage damage;
};

// Each archive is read once: a board's thousand DIR-file commands share one.
const ReadArchive& readArchiveAt(const ArchiveTarget& archive) {
  static std::map<std::string, ReadArchive> archives;
  auto [at, isNew] = archives.try_emplace(archive.hostPath);
  ReadArchive& read = at->second;
  if (!isNew) return read;
  int handle = -1;
  long long size = 0;
  read.error = hostOpenRead(archive.hostPath, handle);
  if (read.error == 0) read.error = hostFileSize(handle, size);
  ZipFile file{readHostFileAt, &handle, std::uint64_t(size)};
  read.isSound = read.error == 0 && readZipDirectory(file, read.directory, read.damage) &&
                 checkLocalHeaders(file, read.directory, read.damage);
  if (handle >= 0) hostClose(handle);
  if (read.error == 0) read.error = read.damage.readError;
  return read;
}

// What one archiver command would do with its archive and its files, from
// the current directory, decided by pkzip's own procedures: where the
// archive lies, which files the operands choose, which of those it leaves
// out (a name no DOS name can hold, a DOS path past 255 characters, a file
// that cannot be opened). Each file left out is a problem naming its host
// path; every file chosen counts as taken.
struct CallOutcome {
  bool isArchiveFound = false;  // pkzip reaches the archive (there or not yet)
  ArchiveTarget archive;
  long long files = 0;          // the files that go in or stay in
};

void leftOutProblem(const std::string& hostPath, const std::string& why) {
  std::string dosPath = dosPathOf(hostPath);
  commandProblem("pkzip leaves out " + caretShown(dosPath.empty() ? hostPath : dosPath) + " (" +
                 caretShown(hostPath) + "): " + why);
}

// pkzip's own words for what it left out that has no host path to name.
void reportedLeftOut(const char* words) {
  for (const std::string& line : state.pkzipSaid)
    if (line.find(words) != std::string::npos) commandProblem("pkzip: " + caretShown(line));
}

CallOutcome outcomeOf(const ArchiverCall& call) {
  CallOutcome outcome;
  state.pkzipSaid.clear();
  // A backup directory that a run makes holds no archive yet.
  if (!state.backupDirMissing && !state.backupDirUnusable && findArchive(call.options, outcome.archive) != 0) {
    std::string words = state.pkzipSaid.empty() ? "it cannot be reached" : state.pkzipSaid.back();
    if (words.rfind("Error: ", 0) == 0) words.erase(0, 7);
    commandProblem("the archive " + bothNames(call.options.zipPath) + ": pkzip fails: " + caretShown(words));
    return outcome;
  }
  outcome.isArchiveFound = true;
  state.pkzipSaid.clear();
  std::vector<Candidate> files = chooseFiles(call.options.files, outcome.archive);
  for (const std::string& hostPath : unfitLeftOut()) {
    state.taken.insert(hostPath);
    leftOutProblem(hostPath, "its DOS path is longer than 255 characters");
  }
  reportedLeftOut(" left out: an entry of that name is already chosen");
  // The *.BAK files are gone by the time the archiver runs.
  if (state.areBakFilesErased)
    std::erase_if(files, [](const Candidate& file) { return matchesPattern(file.name, "*.BAK"); });
  for (const Candidate& file : files) state.taken.insert(file.hostPath);
  std::vector<Candidate> kept = files;
  dropBadNames(kept);
  for (std::size_t i = 0, k = 0; i < files.size(); ++i) {
    if (k < kept.size() && kept[k].hostPath == files[i].hostPath)
      ++k;
    else
      leftOutProblem(files[i].hostPath, "no DOS name can hold its name");
  }
  static const ZipDirectory none;
  const ZipDirectory* directory = &none;
  if (outcome.archive.exists) {
    // A damaged archive fails the command as a whole; checkArchive says so.
    const ReadArchive& read = readArchiveAt(outcome.archive);
    if (read.error != 0 || !read.isSound) return outcome;
    directory = &read.directory;
  }
  state.pkzipSaid.clear();
  bool isAnyLeftOut = false;
  std::vector<std::string> unreadable = unopenableChanges(*directory, call.options.mode, kept, isAnyLeftOut);
  if (isAnyLeftOut) reportedLeftOut(" left out: ");
  for (const std::string& hostPath : unreadable)
    leftOutProblem(hostPath, "it cannot be opened: " + errorText(hostCanOpenReadIn(-1, hostPath)));
  outcome.files = (long long)(kept.size() - unreadable.size());
  return outcome;
}

// The archive of an archiver command that pkzip reaches: not there yet, or
// read and checked as pkzip checks it before it builds on it.
void checkArchive(const std::string& name, const ArchiveTarget& archive) {
  std::string shown = shownPath(name);
  if (!archive.exists) {
    say("  archive " + shown + ": not there yet; a run makes it");
    return;
  }
  const ReadArchive& read = readArchiveAt(archive);
  if (read.error != 0)
    commandProblem("the archive " + bothNames(name) + " cannot be read: " + errorText(read.error));
  else if (!read.isSound)
    commandProblem("the archive " + bothNames(name) + " is damaged (" + read.damage.what + " at offset " +
                   std::to_string(read.damage.offset) + "); pkzip leaves it alone and fails");
  else
    say("  archive " + shown + ": " + counted((long long)read.directory.entries.size(), "entry", "entries") +
        ", consistent");
}

void reportStart() {
  say("kestrel --check, started in " + text(startupDir));
  say(boardDataArg.length == 0 ? "board data argument: none"
                               : "board data argument: " + text(boardDataArg));
}

void reportDrives() {
  // The host folders as the map names them, for the drives that are not
  // ready; those that are ready show where they resolved to.
  MappedDrives map;
  bool isMapKnown = parseDriveMap(hostEnv("KESTREL_DRIVES"), map).empty();
  for (int i = 0; i < 26; ++i) {
    std::string letter = std::string(1, char('A' + i)) + ":";
    HostPath root;
    int error = resolvePath(letter + "\\", root);
    if (error == errorInvalidDrive) continue;
    if (error != 0) {
      std::string where = isMapKnown ? map.drive[i].hostRoot + " " : "";
      say("drive " + letter + " " + where + "not ready: its folder is not there");
      continue;
    }
    const char* access = root.isWriteProtected         ? "write-protected (,ro)"
                         : hostMayWrite(root.path) ? "writable"
                                                   : "not writable";
    say("drive " + letter + " " + root.path + " there, " + access);
  }
}

void reportInterpreter() {
  Str255 comspec = interpreterPath();
  if (comspec.length == 0)
    commandProblem("COMSPEC is not set: a run starts no command, makes no archive");
  else if (!hostIsRunnable(text(comspec)))
    commandProblem("COMSPEC " + text(comspec) + " is not an executable file");
  else
    say("COMSPEC: " + text(comspec) + ", executable");
  // Each command starts in the directory its phase has made current.
  if (comspec.length > 0 && comspec.chars[0] != '/')
    say("  note: COMSPEC is relative: it is taken from each command's own directory");
  std::string pkzip;
  if (findProgram("PkZip", pkzip))
    say("pkzip: " + pkzip);
  else
    commandProblem("pkzip is not found along PATH: every archive command fails");
}

void reportTrashList() {
  Str255 path = concat(startupDir, "\\", trashListName);
  TextFile list;
  openTextFile(list, path, Check::quiet);
  if (int error = fetchError(); error != 0) {
    say(error == errorFileNotFound ? "trash list: none (" + shownPath(view(path)) + " is not there)"
                                   : "trash list: " + shownPath(view(path)) + " cannot be read (" +
                                         errorText(error) + "); a run scans nothing");
    return;
  }
  std::string names;
  while (!atEndOfText(list, Check::quiet) && !isErrorPending()) {
    readTextLine(list, trashName, Check::quiet);
    upperCase(trashName);
    state.trashNames.push_back(trashName);
    names += (names.empty() ? "" : ", ") + text(trashName);
  }
  closeTextFile(list, Check::quiet);
  if (int error = fetchError(); error != 0) {
    stopProblem(error, "the trash list " + bothNames(view(path)) + " cannot be read: " + errorText(error));
    return;
  }
  say("trash list: " + shownPath(view(path)) + ", " + counted((long long)state.trashNames.size(), "name") + (names.empty() ? "" : ": " + names));
}

void reportConfig() {
  if (!configExists()) {
    stopProblem(exitConfigMissing, "no Kestrel.Cfg in " + text(startupDir));
    return;
  }
  if (int error = readConfigValues(Check::quiet); error != 0) {
    stopProblem(error, bothNames(configName) + " cannot be read: " + errorText(error));
    return;
  }
  state.hasConfig = true;
  std::string lineEnds = configLineEndsRefusal();
  state.isConfigLfEnded = !lineEnds.empty();
  if (state.isConfigLfEnded) commandProblem(lineEnds);
  say("Kestrel.Cfg:");
  int line = 0;
  const char* names[] = {"backupDir", "bbsDir",  "gfilesDir", "altTextDir",  "messagesDir",
                         "backupAmount", "deleteBak", "logName", "dirFlag", "userDirsFlag"};
  forEachValueLine(config, [&line, &names](const auto& value) {
    say("  line " + std::to_string(line + 1) + " " + names[line] + " \"" + caretShown(view(value)) + "\"");
    ++line;
  });
}

// One run at a time: a lock that another process holds now stops a run
// before it changes anything. Asked of the kernel, never taken.
void reportRunLock() {
  std::string hostDir;
  std::string lockPath = runLockPath(&hostDir);
  if (lockPath.empty()) return;
  if (hostIsLockHeld(lockPath)) {
    stopProblem(exitAnotherRun, "another run is backing up to " + hostDir + " (lock " + lockPath + ")");
    return;
  }
  // One that this user could not open ends a run before it changes anything.
  if (!hostLookUp(lockPath).exists) return;
  if (std::string refusal = runLockRefusal(lockPath); !refusal.empty())
    stopProblem(errorAccessDenied, refusal);
}

// The destination check and the log start, on the values as a run has them
// at each: as read, then upper-cased.
void reportDestination() {
  Str255 testPath = concat(config.backupDir, "\\", testFileName);
  int testError = createError(testPath);
  if (testError == 0) {
    say("backup directory " + text(config.backupDir) + ", writable");
  } else if (int makeError = makeDirError(config.backupDir); makeError == 0) {
    say("backup directory " + text(config.backupDir) + ", not there: a run makes it");
    state.backupDirMissing = true;
  } else {
    state.backupDirUnusable = true;
    // The drive message ends the run with the error of the directory it
    // could not make; a test file in the way is named as the run names it.
    if (std::string refusal = testFileRefusal(); !refusal.empty())
      stopProblem(makeError, refusal);
    else
      stopProblem(makeError, "the backup directory " + text(config.backupDir) +
                                 " can be neither written (" + errorText(testError) +
                                 ") nor made (" + errorText(makeError) + ")" + hostPathNote(view(config.backupDir)));
  }
  upperCaseConfig();
  if (state.backupDirUnusable) return;
  if (state.backupDirMissing) {
    say("log: " + shownPath(config.backupDir, view(config.logName)) + ", new");
    return;
  }
  changeDir(config.backupDir, Check::quiet);
  int error = fetchError();
  if (error == 0) error = createError(config.logName);
  // Named as it is, from the backup directory the run has made current.
  std::string logNames = bothNames(view(config.logName));
  if (error != 0) {
    HostEntry entry = hostLookUp(hostPathOf(view(config.logName)));
    std::string why = entry.exists && entry.isTarget && !entry.isRegular ? ", not a regular file; remove it" : "";
    stopProblem(error, "the log " + logNames + " cannot be written: " + errorText(error) + why);
  } else {
    say("log: " + shownPath(view(config.logName)) + ", written anew by a run");
  }
  changeDir(startupDir, Check::quiet);
  fetchError();
}

void reportBakFiles() {
  if (!erasesBakFiles()) return;
  std::string names;
  long long count = 0;
  bool isAnyLeftAlone = false;
  int failure = 0;
  std::string failedFile;
  FileSearch search;
  Str255 name;
  Str255 dir = currentDir();
  std::string hostDir = hostPathOf(view(dir));
  for (int error = findFirst(concat("*.BAK"), search, name); error == 0;
       error = findNext(search, name)) {
    // The clean-up's own join: a name that would not fit is left alone.
    Str255 path;
    std::string hostPath = joinHost(hostDir, std::string(view(name)));
    if (!joinDosPath(path, view(dir), view(name))) {
      std::string dosPath = std::string(view(dir)) + (dir.chars[dir.length - 1] == '\\' ? "" : "\\") +
                            std::string(view(name));
      commandProblem("a run leaves " + caretShown(dosPath) + " (" + caretShown(hostPath) +
                     ") as it is, neither emptied nor erased: its DOS path is longer than 255 characters");
      isAnyLeftAlone = true;
      continue;
    }
    ++count;
    names += (names.empty() ? "" : ", ") + text(name);
    // Emptied (a create), then erased: the file and its directory written.
    int fileError = createError(path);
    if (fileError == 0 && !hostMayWrite(hostDir)) fileError = errorAccessDenied;
    if (fileError != 0 && failure == 0) {
      failure = fileError;
      failedFile = shownPath(view(path)) + " (" + caretShown(hostPath) + ")";
    }
  }
  if (count > 0)
    say("  " + counted(count, "*.BAK file") + " emptied and erased before archiving (not kept): " + names);
  else if (!isAnyLeftAlone)
    say("  *.BAK: none");
  if (failure != 0)
    stopProblem(failure, "a *.BAK file of " + text(sourceDir) + " cannot be emptied and erased: " +
                             errorText(failure) + ": " + failedFile);
}

void reportAreas() {
  static const char* const labels[] = {"BBS directory", "GFILES directory",
                                       "alternate text directory", "messages directory"};
  // The directory a run is in after the areas: the last one it entered.
  Str255 runDir = currentDir();
  for (int i = 0; i < 4; ++i) {
    const FixedArea& area = fixedAreas[i];
    const Str255& value = config.*area.areaValue;
    std::string label = std::string("area ") + labels[i];
    if (equals(value, skippedAreaLine)) {
      say(label + ": ---- (not archived)");
      continue;
    }
    say(label + ": " + text(value));
    sourceDir = value;
    changeDir(sourceDir, Check::quiet);
    if (int error = fetchError(); error != 0) {
      stopProblem(error, label + " " + text(value) + " cannot be entered: " + errorText(error) + hostPathNote(view(value)));
      continue;
    }
    std::string hostPath;
    if (std::string failure = areaFolderFailure(value, hostPath); !failure.empty()) {
      commandProblem(text(value) + " (" + hostPath + "): " + failure +
                     "; a run leaves its archive as it is");
      changeDir(runDir, Check::quiet);
      fetchError();
      continue;
    }
    runDir = currentDir();
    state.areaHosts[i] = hostPathOf(view(runDir));
    for (const Str255& name : state.trashNames) {
      if (!isPresent(name)) continue;
      stopProblem(exitTrashFound, shownPath(sourceDir, view(name)) + " is in the trash list");
      break;
    }
    reportBakFiles();

    ShellCommand command = fixedAreaCommand(area);
    plan(command);
    if (std::string why = whyNotAsBuilt(command); !why.empty()) {
      notStartedProblem(why, command.line, command.option);
      continue;
    }
    ArchiverCall call = archiverCallOf(command);
    if (!call.isArchiver) {
      say("  note: backupAmount \"" + text(config.backupAmount) +
          "\" is neither SOME nor ALL: a run archives nothing here");
      continue;
    }
    state.areBakFilesErased = erasesBakFiles();
    CallOutcome outcome = outcomeOf(call);
    state.areBakFilesErased = false;
    say("  " + counted(outcome.files, "file") + " go into " + shownPath(call.options.zipPath));
    if (outcome.isArchiveFound && !state.backupDirMissing && !state.backupDirUnusable)
      checkArchive(call.options.zipPath, outcome.archive);
  }
  changeDir(runDir, Check::quiet);
  fetchError();
}

void reportUserEntries() {
  if (equals(config.userDirsFlag, "N")) {
    say("user entries: off");
    return;
  }
  TextFile file;
  openUserEntries(file, Check::quiet);
  if (int error = fetchError(); error != 0) {
    stopProblem(error, "Kestrel.Cfg cannot be read again: " + errorText(error));
    return;
  }
  say("user entries: on, archive " + shownPath(config.backupDir, view(config.userZipName)));
  long long processed = 0;
  long long lineNumber = 11;
  ArchiverCall last;
  CallOutcome lastOutcome;
  Str255 entry;
  while (readUserEntry(file, entry, lineNumber, Check::quiet)) {
    ++processed;
    ShellCommand echo = userEntryEcho(entry, lineNumber);
    ShellCommand command = userEntryCommand(entry, lineNumber);
    if (!planEntry(echo, command)) continue;
    ArchiverCall call = archiverCallOf(command);
    CallOutcome outcome = call.isArchiver ? outcomeOf(call) : CallOutcome();
    long long files = outcome.files;
    // A folder or a file named that is not there ends pkzip with 18; a
    // pattern matching nothing in a folder that is there is no failure.
    std::string missing;
    const std::vector<std::string>& words = call.options.files;
    for (const std::string& word : words) {
      std::string reason = whyNamesNothing(word);
      if (!reason.empty() && missing.empty()) missing = words.size() == 1 ? reason : word + ": " + reason;
    }
    if (!call.isArchiver)
      commandProblem("the user entry " + text(entry) + " matches no file");
    else if (!missing.empty())
      commandProblem("the user entry " + text(entry) + (files == 0 ? " matches no file: " : " names ") + missing);
    else if (files == 0)
      say("  note: the user entry " + text(entry) + " matches no file");
    else
      say("  entry " + text(entry) + ": " + counted(files, "file"));
    if (call.isArchiver) {
      last = call;
      lastOutcome = outcome;
    }
  }
  closeTextFile(file, Check::quiet);
  if (int error = fetchError(); error != 0) {
    stopProblem(error, "Kestrel.Cfg cannot be read again: " + errorText(error));
    return;
  }
  if (processed == 0) {
    say("  no entries: a run says \"No Directories were found to process\"");
    return;
  }
  if (config.userZipName.length == 0)
    commandProblem("line 11 is empty: the user-defined archive would be " +
                   shownPath(config.backupDir, "") + ", a directory");
  else if (!state.backupDirMissing && !state.backupDirUnusable && last.isArchiver && lastOutcome.isArchiveFound)
    checkArchive(last.options.zipPath, lastOutcome.archive);
}

// The DIR list lines as the phase reads them back from its list file, with
// the records they came from: a record whose line holds a CR, LF or Ctrl-Z
// never goes into the list (a problem), the others each as one line.
struct ListLine {
  Str255 line;
  long long record = 0;
};
std::vector<ListLine> listLinesOf(const std::string& records) {
  std::vector<ListLine> lines;
  long long number = 0;
  for (std::size_t at = 0; at + fileBoardRecordSize <= records.size(); at += fileBoardRecordSize) {
    std::uint8_t bytes[fileBoardRecordSize];
    for (int i = 0; i < fileBoardRecordSize; ++i) bytes[i] = std::uint8_t(records[at + i]);
    ListLine listed{listLineOf(decodeFileBoardRecord(bytes)), ++number};
    if (!isListable(listed.line)) {
      ShellCommand echo = dirFileEcho(listed.line, number);
      commandProblem(whyNotAsBuilt(echo) +
                     "; a run leaves it out of the list and starts neither of its commands");
      continue;
    }
    lines.push_back(listed);
  }
  return lines;
}

void reportDirFiles() {
  if (equals(config.dirFlag, "N")) {
    say("DIR files: off");
    for (const ShellCommand& command : dirFilesOffCommands()) plan(command);
    return;
  }
  if (state.backupDirMissing || state.backupDirUnusable) {
    say("DIR files: looked for from the backup directory, which is not there");
    return;
  }
  changeDir(config.backupDir, Check::quiet);
  if (int error = fetchError(); error != 0) return;  // reported with the log
  Str255 dataPath = boardDataPath();
  FileSearch search;
  Str255 found;
  HostPath host;
  if (findFirst(dataPath, search, found) != 0 || resolvePath(view(dataPath), host) != 0) {
    say("DIR files: note: no " + shownPath(view(dataPath)) +
        "; a run says \"You must backup your \\GFILES\" and archives no DIR file");
    changeDir(startupDir, Check::quiet);
    fetchError();
    return;
  }
  say("DIR files: " + dosPathOf(host.path));
  int handle = -1;
  long long size = 0;
  std::string records;
  int error = hostLookUp(host.path).isReadOnly ? int(errorAccessDenied) : 0;
  if (error == 0) error = createError(concat("test.txt"));
  if (error == 0) error = hostOpenRead(host.path, handle);
  if (error == 0) error = hostFileSize(handle, size);
  if (error == 0) {
    records.resize(std::size_t(size));
    error = size == 0 ? 0 : hostReadAt(handle, 0, records.data(), long(size));
  }
  if (handle >= 0) hostClose(handle);
  if (error == 0 && size % fileBoardRecordSize != 0) error = errorReadPastEnd;
  if (error != 0) {
    stopProblem(error, "the DIR files of " + bothNames(view(dataPath)) + " cannot be listed: " +
                           errorText(error) +
                           (error == errorReadPastEnd ? ", it ends in a partial record" : ""));
  } else {
    long long present = 0;
    std::string missing, skipped;
    CallOutcome lastOutcome;
    for (const ListLine& listed : listLinesOf(records)) {
      const Str255& line = listed.line;
      if (holdsRedirection(line)) {
        skipped += (skipped.empty() ? "" : ", ") + text(line) + ".DIR";
        continue;
      }
      ShellCommand echo = dirFileEcho(line, listed.record);
      ShellCommand command = dirFileCommand(line, listed.record);
      if (!planEntry(echo, command)) continue;
      ArchiverCall call = archiverCallOf(command);
      CallOutcome outcome = call.isArchiver ? outcomeOf(call) : CallOutcome();
      if (call.isArchiver) lastOutcome = outcome;
      if (outcome.files > 0)
        ++present;
      else
        missing += (missing.empty() ? "" : ", ") + text(line) + ".DIR";
    }
    say("  " + counted(size / fileBoardRecordSize, "record") + ", " +
        counted(present, "DIR file") + " there");
    if (!missing.empty()) say("  note: not there: " + missing);
    if (!skipped.empty()) say("  note: skipped, holding < > or |: " + skipped);
    if (lastOutcome.isArchiveFound) checkArchive(dirFilesArchive, lastOutcome.archive);
  }
  changeDir(startupDir, Check::quiet);
  fetchError();
}

// The backup directory and the log name end every command that appends to
// the log; of those with no value of their own, the longest is a line of
// the log trailer.
void reportLogCommands() {
  if (state.backupDirUnusable) return;
  std::vector<ShellCommand> trailer = logTrailerCommands();
  const ShellCommand* longest = &trailer.front();
  for (const ShellCommand& command : trailer)
    if (command.line.length > longest->line.length) longest = &command;
  if (std::string why = whyNotAsBuilt(*longest); !why.empty())
    commandProblem(why + "; a run starts none of the commands that append to the log");
}

// The ordinary files below the subfolders of `hostDir` that no planned
// command takes; the folders in `apart` (other areas, the backup
// directory) left out, as their files are told of for themselves. Links
// are not followed, so no loop of them is walked round, and neither is a
// folder of another file system on `device` (an area that is a drive's
// root, with the drive the host's root, would take in /proc).
long long untakenBelow(const std::string& hostDir, std::uint64_t device, const std::vector<std::string>& apart,
                       bool isArea, int depth) {
  std::string listing;
  if (depth > 64 || hostListDir(hostDir, listing) != 0) return 0;
  std::vector<std::string> names;
  for (std::size_t at = 0, end; (end = listing.find('\0', at)) != std::string::npos; at = end + 1)
    names.push_back(listing.substr(at, end - at));
  std::vector<HostEntry> entries;
  if (hostLookUpEachIn(hostDir, names, entries) != 0) return 0;
  long long count = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Hidden names are not there for a DOS search.
    if (names[i].empty() || names[i][0] == '.') continue;
    std::string path = joinHost(hostDir, names[i]);
    const HostEntry& entry = entries[i];
    if (entry.isDirectory && !entry.isLink) {
      if (entry.device == device && std::find(apart.begin(), apart.end(), path) == apart.end())
        count += untakenBelow(path, device, apart, false, depth + 1);
    } else if (!isArea && entry.isRegular && state.taken.count(path) == 0) {
      ++count;
    }
  }
  return count;
}

// Subfolders are not archived, as on DOS: one note for each area whose
// subfolders hold files that no command of the run takes.
void reportSubfolders() {
  std::vector<std::string> apart;
  for (const std::string& host : state.areaHosts)
    if (!host.empty()) apart.push_back(host);
  if (std::string backup = hostPathOf(view(config.backupDir)); !backup.empty()) apart.push_back(backup);
  for (int i = 0; i < 4; ++i) {
    const std::string& host = state.areaHosts[i];
    if (host.empty()) continue;
    long long count = untakenBelow(host, hostLookUp(host).device, apart, true, 0);
    if (count == 0) continue;
    std::string dosPath = dosPathOf(host);
    say("note: " + counted(count, "file") + " in the subfolders of " + caretShown(dosPath) + " (" +
        caretShown(host) + ") " + (count == 1 ? "goes" : "go") +
        " into no archive: a run archives an area's own files, not its subfolders");
  }
}

}  // namespace

bool archiverOptionsOf(const Str255& commandLine, const char* option, Options& options) {
  Str255 tail = commandTail(commandLine, option);
  std::string_view line = view(tail).substr(std::string_view(option).size());
  std::vector<std::string> words = splitWords(splitRedirections(line).command);
  if (words.empty() || !sameLetters(words[0], "pkzip")) return false;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return parseOptions(int(words.size()), argv.data(), options);
}

int checkDriveMap() {
  std::string setting = hostEnv("KESTREL_DRIVES");
  MappedDrives map;
  std::string refusal = !setting.empty() && setting[0] == '@' ? dosboxMapRefusal(setting.substr(1))
                                                              : parseDriveMap(setting, map);
  if (refusal.empty()) return 0;
  // The code every program ends with for a drive map it refuses.
  constexpr int exitBadDriveMap = 3;
  say("kestrel --check");
  stopProblem(exitBadDriveMap, caretShown(refusal));
  say("a run would end with exit code " + std::to_string(exitBadDriveMap));
  std::fflush(stdout);
  return exitBadDriveMap;
}

int checkRun() {
  // pkzip's choice of files is made here as pkzip makes it; what pkzip
  // would report is said in the check's own lines.
  reportInto(&state.pkzipSaid);
  // The commands a run would start go into the transcript as a run's do.
  startTranscript();
  reportStart();
  reportDrives();
  if (std::string refusal = keepSettingRefusal(); !refusal.empty()) stopProblem(3, refusal);
  reportInterpreter();
  reportTrashList();
  reportConfig();
  if (state.hasConfig) {
    reportRunLock();
    reportDestination();
  }
  // Read as one line, the file's other lines are in the backup directory's
  // value: what the areas would say of them is no help, and the run stops
  // at the backup directory.
  if (state.hasConfig && !(state.isConfigLfEnded && state.stopCode >= 0)) {
    reportLogCommands();
    reportAreas();
    reportUserEntries();
    reportDirFiles();
    reportSubfolders();
    // The run ends with the log trailer, from the start-up directory.
    changeDir(startupDir, Check::quiet);
    fetchError();
    for (const ShellCommand& command : logTrailerCommands()) plan(command);
    for (const std::string& line : historyCheckLines()) say(line);
  }
  int code = state.stopCode >= 0   ? state.stopCode
             : state.commandFails ? int(exitNotAllDone)
                                  : int(exitDone);
  say(code == 0 ? "no problem found" : "a run would end with exit code " + std::to_string(code));
  std::fflush(stdout);
  return code;
}
