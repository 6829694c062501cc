// The operator's own entries: the lines after line 11 of Kestrel.Cfg, each
// logged and added to the one user-defined archive.
#include <string>

#include "console.h"
#include "runner.h"

static void writeBanner(int equalsBefore, const char* words, int equalsAfter) {
  setForeground(11);
  Str255 left;
  for (int i = 0; i < equalsBefore; ++i) append(left, '=');
  append(left, '[');
  writeText(left);
  setForeground(9);
  writeText(words);
  setForeground(11);
  Str255 right;
  append(right, ']');
  for (int i = 0; i < equalsAfter; ++i) append(right, '=');
  writeText(right);
  writeLineEnd();
}

static void writeSummary(long long processed) {
  setForeground(8);
  if (processed >= 1) {
    writeText("Processed ");
    setForeground(15);
    writeNumber(processed);
    setForeground(8);
    writeText(processed > 1 ? " directories." : " directory.");
    writeLineEnd();
  } else {
    writeText("\a\a");
    setForeground(140);
    writeText("    No Directories were found to process, please check the .CFG file.");
    writeLineEnd();
  }
}

static CommandValue entryValue(const Str255& entry, long long lineNumber) {
  return {view(entry), "the user entry on Kestrel.Cfg line " + std::to_string(lineNumber), false};
}

// The log line has no space before ">>", so none trails in the log. An
// entry may name several files, so a blank in it separates words, as it
// always has.
ShellCommand userEntryEcho(const Str255& entry, long long lineNumber) {
  return {concat("Echo Updating - ", entry, logAppendSuffix()), "/c ", {entryValue(entry, lineNumber)}};
}
ShellCommand userEntryCommand(const Str255& entry, long long lineNumber) {
  return {concat(updateCommand, config.backupDir, "\\", config.userZipName, " ", entry, discardSuffix),
          "/C ",
          {backupDirValue(), userZipNameValue(), entryValue(entry, lineNumber)}};
}

// One entry, from line `lineNumber` of Kestrel.Cfg: its screen row, its log
// line and the archiver run with its output thrown away.
static void processEntry(const Str255& entry, long long lineNumber) {
  setForeground(1);
  writeText("Updating - ");
  setForeground(15);
  writeText(entry);
  writeLineEnd();
  runThroughShell(userEntryEcho(entry, lineNumber));
  ShellCommand command = userEntryCommand(entry, lineNumber);
  commandBuffer = command.line;
  runThroughShell(command);
}

void openUserEntries(TextFile& file, Check check) {
  // Kestrel.Cfg is found by its bare name, so the start-up directory must be
  // current again; it stays current, and relative entries resolve there.
  changeDir(startupDir, check);
  if (check == Check::quiet && isErrorPending()) return;
  reopenConfigPastLine10(file, check);
  if (check == Check::quiet && isErrorPending()) return;
  readTextLine(file, config.userZipName, check);
  upperCase(config.userZipName);
}

bool readUserEntry(TextFile& file, Str255& entry, long long& lineNumber, Check check) {
  while (!atEndOfText(file, check) && !(check == Check::quiet && isErrorPending())) {
    readTextLine(file, entry, check);
    ++lineNumber;
    upperCase(entry);
    if (entry.length > 0) return true;
  }
  return false;
}

void processUserEntries() {
  setForeground(3);
  writeText("User Defined Directory Flag =");
  pause(700);
  if (equals(config.userDirsFlag, "N")) {
    setForeground(132);
    writeText(" \"OFF\"");
    setForeground(3);
    writeText(" Skipping...");
    writeLineEnd();
    pause(500);
    return;
  }
  setForeground(132);
  writeText(" \"ON\"");
  pause(500);
  setForeground(3);
  writeText(" Continuing...");
  writeLineEnd();

  static TextFile file;
  openUserEntries(file);
  long long processed = 0;

  setForeground(11);
  writeLineEnd();
  writeBanner(22, "Processing Misc. Directories", 23);

  long long lineNumber = 11;
  Str255 entry;
  while (readUserEntry(file, entry, lineNumber)) {
    ++processed;
    processEntry(entry, lineNumber);
  }
  closeTextFile(file);

  writeSummary(processed);
  writeBanner(27, "Processing Complete", 27);
  writeLineEnd();
  restoreNormalColours();
}
