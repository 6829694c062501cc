// The DIR files of the host BBS program's file boards: their names come from
// FBOARDS.DAT, go through the list file "test.txt" in backupDir, and each is
// logged and added to orb-dirs.zip there.
#include "console.h"
#include "runner.h"

static const char listFileName[] = "test.txt";

static void writeFlag(const char* state) {
  setForeground(3);
  writeText("DIR flag =");
  pause(500);
  setForeground(132);
  writeText(state);
  pause(300);
  setForeground(3);
}

static void processListLine(const Str255& line) {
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
  // The space before ">>" is kept: the log line carries it.
  runThroughShell(concat("Echo Updating - ", line, ".DIR ", logAppendSuffix()), "/c ");
  runThroughShell(concat("Pkzip -u -b orb-dirs.zip ", line, ".DIR ", discardSuffix), "/c ");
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

  // Only the first 79 characters of the path reach the file system.
  Str255 dataPath = concat(boardDataArg, "\\FBOARDS.DAT");
  if (dataPath.length > 79) dataPath.length = 79;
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
  while (!atEndOfRecords(data)) {
    ++count;
    writeText(".");
    std::uint8_t bytes[fileBoardRecordSize];
    readRecord(data, bytes);
    FileBoardRecord record = decodeFileBoardRecord(bytes);
    writeTextLine(list, view(listLineOf(record)));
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
  while (!atEndOfText(list)) {
    Str255 line;
    readTextLine(list, line);
    processListLine(line);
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
  runThroughShell(concat("Echo. ", logAppendSuffix()), "/c ");
  runThroughShell(concat("Echo Skipping DIR files... ", logAppendSuffix()), "/c ");
  appendLogTrailer();
  changeDir(startupDir);
}

void processDirFiles() {
  if (equals(config.dirFlag, "N"))
    processDirFilesOff();
  else
    processDirFilesOn();
}
