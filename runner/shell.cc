// Handing command lines to the command interpreter that COMSPEC names, and
// the closing report of what the run's commands and searches left undone.
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"
#include "host.h"
#include "runner.h"

UndoneWork undone;

namespace {

// DOS keeps environment names in capitals, so whatever spelling a caller
// thinks of, the variable looked up is this one.
constexpr const char* interpreterVariable = "COMSPEC";

// A DOS program path held 79 characters, and a command tail 126 (the option
// included) before the CR that ends it.
constexpr std::size_t programPathLimit = 79;
constexpr std::size_t commandTailLimit = 126;

std::string reasonOf(int error) {
  switch (error) {
    case errorFileNotFound:
    case errorPathNotFound:
    case errorAccessDenied:
    case errorNotEnoughMemory: return std::string(dosErrorName(error));
    default: return "error " + std::to_string(error);
  }
}

// The report as the console writes it on any way out: the lines of
// `undone`, then the count, kept up to date in place (a board's DIR files
// make thousands of commands).
std::string closingReport;

void updateClosingReport() {
  closingReport.resize(undone.linesLength);
  closingReport += "kestrel: " + std::to_string(undone.failedCommands) + " of " +
                   std::to_string(undone.commands) + " commands failed";
  if (undone.leftOutFiles > 0)
    closingReport += ", " + std::to_string(undone.leftOutFiles) + (undone.leftOutFiles == 1 ? " file" : " files") + " left out";
  closingReport += '\n';
  setClosingReport(&closingReport);
}

void addReportLine(std::string_view what, std::string_view subject, std::string_view rest = {}) {
  closingReport.resize(undone.linesLength);
  closingReport += "kestrel: ";
  closingReport += what;
  // Names and tails come from uploads and FBOARDS.DAT: a control byte in
  // one must neither start a line of its own on standard error nor reach
  // the terminal as a sequence.
  appendCaretShown(closingReport, subject);
  appendCaretShown(closingReport, rest);
  closingReport += '\n';
  undone.linesLength = closingReport.size();
}

void noteFailedCommand(const std::string& how, const Str255& tail) {
  ++undone.failedCommands;
  addReportLine(how + ": ", view(tail));
}

// The archiver's own lines after its command's: each names a file it left
// out or its archive, and why, in its words.
void addArchiverNotes(std::string_view notes) {
  constexpr std::string_view ownLine = "pkzip: ", leftOut = "pkzip: left out ";
  for (std::size_t at = 0; at < notes.size();) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string_view::npos) end = notes.size();
    std::string_view line = notes.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, ownLine.size()) != ownLine) continue;
    if (line.substr(0, leftOut.size()) == leftOut) ++undone.leftOutFiles;
    closingReport.resize(undone.linesLength);
    appendCaretShown(closingReport, line);
    closingReport += '\n';
    undone.linesLength = closingReport.size();
  }
}

// What an exit code of the archiver means, for a command that runs it.
const char* pkzipExitMeaning(int code) {
  switch (code) {
    case 3: return "the archive is damaged or not a ZIP file";
    case 13: return "there is no archive to view or freshen";
    case 14: return "the archive could not be written";
    case 15: return "the archive is write-protected or read-only";
    case 16: return "the command line is not one pkzip takes";
    case 18: return "files were left out";
    case 255: return "it was interrupted";
    default: return nullptr;
  }
}

bool runsArchiver(const Str255& commandLine) {
  std::string_view line = view(commandLine);
  constexpr std::string_view name = "pkzip ";
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (char(std::tolower(static_cast<unsigned char>(line[i]))) != name[i]) return false;
  return true;
}

// "exit N", or for the archiver what its code means: "pkzip ended 18:
// files were left out". pkzip never ends with 1: that is the interpreter's
// own failure to run the line.
std::string exitWords(const Str255& commandLine, int code) {
  if (!runsArchiver(commandLine)) return "exit " + std::to_string(code);
  if (code == 1) return "doscmd ended 1: pkzip is not on PATH, or the line's redirection could not be opened";
  const char* meaning = pkzipExitMeaning(code);
  if (meaning == nullptr) return "exit " + std::to_string(code);
  return "pkzip ended " + std::to_string(code) + ": " + meaning;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// What in `text` keeps a command line from reaching its program as built:
// the interpreter ends the line at a CR or LF and the list file's reading at
// a Ctrl-Z, any control byte reaches the terminal, a double quote turns the
// runner's redirection after it into text, and a blank splits one path into
// two words. nullptr when nothing does.
const char* flawOf(const CommandValue& value) {
  for (char c : value.text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "a control character";
  }
  if (value.text.find('"') != std::string_view::npos) return "a double quote";
  if (value.isOnePath && value.text.find(' ') != std::string_view::npos) return "a blank";
  return nullptr;
}

}  // namespace

CommandValue backupDirValue() {
  return {view(config.backupDir), "the backup directory on Kestrel.Cfg line 1"};
}
CommandValue logNameValue() { return {view(config.logName), "the log name on Kestrel.Cfg line 8"}; }
CommandValue userZipNameValue() {
  return {view(config.userZipName), "the user archive name on Kestrel.Cfg line 11"};
}

std::string whyNotAsBuilt(const Str255& commandLine, const char* option,
                          std::vector<CommandValue> values) {
  if (endsWith(view(commandLine), view(logAppendSuffix()))) {
    values.push_back(backupDirValue());
    values.push_back(logNameValue());
  }
  // The value is shown with its control bytes as ^X: the reason goes to
  // standard error and into --check's report.
  for (const CommandValue& value : values)
    if (const char* flaw = flawOf(value))
      return value.origin + " holds " + flaw + ": " + caretShown(value.text);
  // Every command line of the runner ends with its own redirection, so any
  // cut takes that first. The longest value is named: shortening it is the
  // remedy.
  if (std::string_view(option).size() + std::size_t(commandLine.length) > commandTailLimit) {
    const CommandValue* longest = nullptr;
    for (const CommandValue& value : values)
      if (longest == nullptr || value.text.size() > longest->text.size()) longest = &value;
    std::string limit = "longer than " + std::to_string(commandTailLimit) + " characters";
    if (longest == nullptr) return "the command line is " + limit;
    return longest->origin + " makes the command line " + limit + ": " + caretShown(longest->text);
  }
  return "";
}

std::string whyNotAsBuilt(const ShellCommand& command) {
  return whyNotAsBuilt(command.line, command.option, command.values);
}

void noteNotStarted(const Str255& commandLine, const char* option, std::string_view why) {
  ++undone.commands;
  ++undone.failedCommands;
  addReportLine("not started (", why, "): " + std::string(option) + std::string(view(commandLine)));
  updateClosingReport();
}

void noteReportLine(std::string_view line) {
  addReportLine("", line);
  updateClosingReport();
}

Str255 interpreterPath() {
  // An unset variable is an empty path.
  Str255 program;
  assign(program, hostEnv(interpreterVariable));
  if (program.length > programPathLimit) program.length = programPathLimit;
  return program;
}

Str255 commandTail(const Str255& commandLine, const char* option) {
  Str255 tail = concat(option, commandLine);
  if (tail.length > commandTailLimit) tail.length = commandTailLimit;
  return tail;
}

namespace {

bool leadsOutside(const std::string& dosPath) {
  HostPath host;
  return resolvePath(dosPath, host) == 0 && !host.exists && hostLookUp(host.path).isLink;
}

}  // namespace

std::string whyNamesNothing(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  std::string dir(cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1));
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  HostPath folder;
  if (resolvePath(dir + ".", folder) != 0 || !folder.exists || !hostLookUp(folder.path).isDirectory) {
    // "C:\NOPE\" is shown as C:\NOPE, a drive's root as it is.
    if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/') && dir[dir.size() - 2] != ':') dir.pop_back();
    if (leadsOutside(dir)) return dir + " leads outside the drives";
    return "no folder " + (dir.empty() ? std::string(".") : dir);
  }
  if (name.find_first_of("*?") != std::string_view::npos) return "";
  HostPath file;
  if (resolvePath(path, file) == 0 && file.exists) return "";
  return leadsOutside(std::string(path)) ? "it leads outside the drives" : "it is not there";
}

// pkzip's exit code for a file left out, among them a FILE naming nothing.
constexpr int pkzipFileLeftOut = 18;

void runThroughShell(const Str255& commandLine, const char* option,
                     std::vector<CommandValue> values, const Str255* mayBeMissing) {
  // A break (Ctrl-C, SIGTERM, SIGHUP) that came while no command ran ends
  // the run here, as the next screen write would, before another command
  // starts: the log trailer writes nothing between its commands.
  if (hostBreakRequested()) writeText("");
  // The interpreter would run another command than this one: a redirection
  // of the values' choosing, or none at all.
  if (std::string why = whyNotAsBuilt(commandLine, option, std::move(values)); !why.empty()) {
    noteNotStarted(commandLine, option, why);
    return;
  }
  ++undone.commands;
  Str255 tail = commandTail(commandLine, option);
  // Its archive is tonight's whether or not the command runs: kept as it
  // stands when it does not.
  noteCommandArchive(commandLine, option);

  // Looked up afresh for every command.
  Str255 program = interpreterPath();
  if (program.length == 0) {
    // Nothing the run does sets it: the one cause of every command's
    // failure is said once.
    ++undone.failedCommands;
    if (!undone.isNoInterpreterSaid) {
      undone.isNoInterpreterSaid = true;
      addReportLine("no command was started: COMSPEC is ", hostIsEnvSet(interpreterVariable) ? "empty" : "not set",
                    "; set it to the path of doscmd");
    }
    updateClosingReport();
    return;
  }

  // Our screen must be out before the child's output follows it.
  flushConsole();
  std::string programPath(view(program));
  HostRunWay way;
  way.isEndPassedOn = true;
  CommandNotes notes;
  openCommandNotes(notes);
  HostRunResult run = hostRun(programPath, {programPath, std::string(view(tail))}, way);
  std::string noted = closeCommandNotes(notes);
  bool started = run.end != ChildEnd::notStarted;
  if (run.end == ChildEnd::notStarted) {
    noteFailedCommand("not started (" + reasonOf(run.code) + ")", tail);
  } else if (run.end == ChildEnd::killed) {
    noteFailedCommand("killed by signal " + std::to_string(run.code), tail);
    addArchiverNotes(noted);
  } else if (run.code != 0 &&
             !(run.code == pkzipFileLeftOut && mayBeMissing != nullptr && !whyNamesNothing(view(*mayBeMissing)).empty())) {
    noteFailedCommand(exitWords(commandLine, run.code), tail);
    addArchiverNotes(noted);
  }
  if (undone.failedCommands + undone.skippedNames > 0) updateClosingReport();
  noteExec(view(program), view(tail), view(currentDir()), started);
  // A break that came while the command ran ends the run now: after the
  // last command of a run nothing is written that would end it.
  if (hostBreakRequested()) writeText("");
}

void runThroughShell(const ShellCommand& command, const Str255* mayBeMissing) {
  runThroughShell(command.line, command.option, command.values, mayBeMissing);
}

void planThroughShell(const ShellCommand& command) {
  if (!whyNotAsBuilt(command).empty()) return;
  Str255 program = interpreterPath();
  if (program.length == 0) return;
  noteExec(view(program), view(commandTail(command.line, command.option)), view(currentDir()), false);
}

void noteSkippedName(const Str255& dir, const Str255& name) {
  ++undone.skippedNames;
  bool needsSeparator = dir.length > 0 && dir.chars[dir.length - 1] != '\\';
  addReportLine("skipped, its path is longer than 255 characters: ", view(dir),
                std::string(needsSeparator ? "\\" : "") + std::string(view(name)));
  updateClosingReport();
}

int normalEndCode() {
  return undone.failedCommands + undone.skippedNames > 0 ? exitNotAllDone : exitDone;
}
