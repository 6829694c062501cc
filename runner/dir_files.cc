// The DIR files of the host BBS program's file boards: their names come from
// FBOARDS.DAT, go through the list file "test.txt" in backupDir, and each is
// logged and added to orb-dirs.zip there.
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "runner.h"

static const char listFileName[] = "test.txt";

static CommandValue recordValue(const Str255& line, long long recordNumber) {
  return {view(line), "FBOARDS.DAT record " + std::to_string(recordNumber)};
}

static void writeFlag(const char* state) {
  setForeground(3);
  writeText("DIR flag =");
  pause(500);
  setForeground(132);
  writeText(state);
  pause(300);
  setForeground(3);
}

// The space before ">>" is kept: the log line carries it.
ShellCommand dirFileEcho(const Str255& line, long long recordNumber) {
  return {concat("Echo Updating - ", line, ".DIR ", logAppendSuffix()), "/c ", {recordValue(line, recordNumber)}};
}
ShellCommand dirFileCommand(const Str255& line, long long recordNumber) {
  return {concat("Pkzip -u -b ", dirFilesArchive, " ", line, ".DIR ", discardSuffix), "/c ",
          {recordValue(line, recordNumber)}};
}

bool isListable(const Str255& line) {
  for (char c : view(line))
    if (c == '\r' || c == '\n' || c == '\x1a') return false;
  return true;
}

Str255 boardDataPath() {
  // Only the first 79 characters of the path reach the file system.
  Str255 dataPath = concat(boardDataArg, "\\FBOARDS.DAT");
  if (dataPath.length > 79) dataPath.length = 79;
  return dataPath;
}

std::vector<ShellCommand> dirFilesOffCommands() {
  std::vector<ShellCommand> commands = {{concat("Echo. ", logAppendSuffix()), "/c ", {}},
                                        {concat("Echo Skipping DIR files... ", logAppendSuffix()), "/c ", {}}};
  for (ShellCommand& command : logTrailerCommands()) commands.push_back(std::move(command));
  return commands;
}

// A record whose line cannot go into the list file, so that the records
// after it are still archived: its commands count as not started.
static bool takeListable(const Str255& line, long long recordNumber) {
  if (isListable(line)) return true;
  ShellCommand echo = dirFileEcho(line, recordNumber);
  std::string why = whyNotAsBuilt(echo);
  noteNotStarted(echo.line, echo.option, why);
  ShellCommand command = dirFileCommand(line, recordNumber);
  noteNotStarted(command.line, command.option, why);
  return false;
}

static void processListLine(const Str255& line, long long recordNumber) {
  if (holdsRedirection(line)) {
    setForeground(12);
    writeText("Skipping - ");
    writeText(line);
    writeText(".DIR (holds < > or |)");
    writeLineEnd();
    return;
  }
  setForeground(1);
  writeText("Updating - ");
  setForeground(15);
  writeText(line);
  writeText(".DIR");
  writeLineEnd();
  runThroughShell(dirFileEcho(line, recordNumber));
  // A board that has no files yet has no DIR file: pkzip says so in its
  // report, and the phase counts that as done, as it always has.
  Str255 dirFile = concat(line, ".DIR");
  runThroughShell(dirFileCommand(line, recordNumber), &dirFile);
}

static void showNotFound() {
  writeLineEnd();
  setForeground(132);
  writeText("\a\a\aYou must backup your \\GFILES in order to process the .DIR files");
  writeLineEnd();
  writeText("Please specify the path to your \\GFILES in the configuration file.");
  writeLineEnd();
  writeLineEnd();
  changeDir(startupDir);
  pause(3000);
}

static void processDirFilesOn() {
  changeDir(config.backupDir);
  writeFlag(" \"ON\"");
  writeText(" Continuing...");
  writeLineEnd();

  Str255 dataPath = boardDataPath();
  FileSearch search;
  Str255 found;
  if (findFirst(dataPath, search, found) != 0) {
    showNotFound();
    return;
  }

  static RecordFile data;
  static TextFile list;
  const Str255 listPath = concat(listFileName);
  openRecordFile(data, dataPath, fileBoardRecordSize);
  createTextFile(list, listPath);

  setForeground(14);
  writeText("Searching for all your DIR files to backup ");
  writeLineEnd();
  setForeground(15);
  long long count = 0;
  // The record each line of the list file came from.
  std::vector<long long> listedRecords;
  while (!atEndOfRecords(data)) {
    ++count;
    writeText(".");
    std::uint8_t bytes[fileBoardRecordSize];
    readRecord(data, bytes);
    Str255 line = listLineOf(decodeFileBoardRecord(bytes));
    if (!takeListable(line, count)) continue;
    writeTextLine(list, view(line));
    listedRecords.push_back(count);
  }
  closeRecordFile(data);
  closeTextFile(list);
  openTextFile(list, listPath);

  setForeground(4);
  writeLineEnd();
  writeText("Found ");
  setForeground(15);
  writeNumber(count);
  setForeground(4);
  writeText(" DIR files to be processed.");
  writeLineEnd();

  selectStatusWindow();
  setBackground(9);
  setForeground(14);
  writeText("              Processing the ");
  writeNumber(count);
  writeText(" found *.DIR files, Please Wait...               ");

  selectWindow(3, 18, 79, 22);
  setBackground(0);
  for (std::size_t at = 0; !atEndOfText(list); ++at) {
    Str255 line;
    readTextLine(list, line);
    processListLine(line, at < listedRecords.size() ? listedRecords[at] : count);
  }
  showWritingLog();
  restoreNormalColours();
  closeTextFile(list);
  eraseFile(listPath);
}

// Switched off, the phase closes the log itself, the way operators have
// always seen it: the run sequence then adds the trailer once more.
static void processDirFilesOff() {
  writeFlag(" \"OFF\"");
  writeText(" Skipping DIR files...");
  writeLineEnd();
  showCompletionLine();
  for (const ShellCommand& command : dirFilesOffCommands()) runThroughShell(command);
  changeDir(startupDir);
}

void processDirFiles() {
  if (equals(config.dirFlag, "N"))
    processDirFilesOff();
  else
    processDirFilesOn();
}
