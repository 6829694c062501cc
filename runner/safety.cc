// The two steps run on a board directory before it is archived: the trash
// list scan, which stops the run when a listed file is present, and the
// *.BAK clean-up.
#include <string>

#include "console.h"
#include "runner.h"

// Names on Linux keep their case, so each is upper-cased as a DOS listing
// shows it.
bool isPresent(const Str255& name) {
  FileSearch search;
  Str255 found;
  Str255 dir = currentDir(), path;
  for (int error = findFirst(concat("*.*"), search, found); error == 0;
       error = findNext(search, found)) {
    Str255 asFound = found;
    upperCase(found);
    if (!equals(found, view(name))) continue;
    // A file that no DOS path can name is left out, and told about.
    if (!joinDosPath(path, view(dir), view(asFound))) {
      noteSkippedName(dir, asFound);
      continue;
    }
    return true;
  }
  return false;
}

namespace {

// The abort screen naming sourceDir + "\\" + trashName; after a key the run
// ends.
[[noreturn]] void abortRun(const Str255& listPath) {
  Str255 found;
  joinDosPath(found, view(currentDir()), view(trashName));
  setEndReason(namedInFull(view(found)) + ": stopped the run: it is on the trash list " +
               std::string(view(listPath)) + "; check it, then remove it");
  setForeground(4);
  // The beeps take no room, so the line end closes the open scan line.
  writeText("\a\a\a\a\a\a\a\a\a\a\a\a\a");
  writeLineEnd();
  writeText("Kestrel has aborted so that your current backup is not corrupted.");
  writeLineEnd();
  writeJoined(
      {"Check the file ", view(sourceDir), "\\", view(trashName), " for possible problems."});
  writeLineEnd();
  writeLineEnd();
  setForeground(15);
  writeText("System frozen for safety... Press any key to continue...");
  writeLineEnd();
  // Unattended runs have no keyboard: the end of input counts as the key.
  readKey(true);
  writeLineEnd();
  changeDir(startupDir);
  writeText("KestrelExitCode=1");
  writeLineEnd();
  endProgram(exitTrashFound);
}

// Empties the file of the current directory bearing `name`, then erases it.
void truncateAndErase(const Str255& name) {
  // sourceDir is current here; joining the name to the current directory
  // reaches the file the search found even when sourceDir is relative or
  // ends in a backslash, and names it in full in an error report.
  // All three are quiet and unfetched, and none is skipped while an error is
  // pending: a read-only file leaves 5, 103, 5 and the others still go.
  // A link is replaced by the new empty file and that is erased, so a link's
  // target is never emptied.
  // A name that would not fit is never cut into the name of another file.
  Str255 dir = currentDir(), path;
  if (!joinDosPath(path, view(dir), view(name))) {
    noteSkippedName(dir, name);
    return;
  }
  TextFile file;
  createTextFile(file, path, Check::quiet);
  closeTextFile(file, Check::quiet);
  eraseFile(path, Check::quiet);
}

}  // namespace

void scanTrashList() {
  // A directory that cannot be entered is not scanned at all: scanning
  // whichever directory happens to be current would name sourceDir for files
  // found elsewhere. The next strict step reports the directory.
  changeDir(sourceDir, Check::quiet);
  if (fetchError() != 0) return;

  // No list, or one that cannot be opened: nothing to look for, nothing shown.
  TextFile list;
  // A start-up directory too long for the name beside it is a path not
  // found (3), never a shorter name: no list.
  Str255 listPath;
  takeDosPath(listPath, std::string(view(startupDir)) + "\\" + trashListName);
  openTextFile(list, listPath, Check::quiet);
  if (fetchError() != 0) return;

  writeJoined({"Scanning ", view(sourceDir), " for trashed files... "});
  // The lines are taken in file order, each with a search of its own, so the
  // first line that names a present file is the one the abort names.
  while (!atEndOfText(list)) {
    readTextLine(list, trashName);
    upperCase(trashName);
    if (isPresent(trashName)) abortRun(listPath);
  }
  closeTextFile(list);
  writeText(" Done!");
  writeLineEnd();
}

bool erasesBakFiles() { return config.deleteBak.length > 0 && config.deleteBak.chars[0] == 'Y'; }

void deleteBakFiles() {
  if (!erasesBakFiles()) return;
  // Not fetched: a directory that cannot be entered leaves its error pending,
  // and the first write below ends the run with it before anything is erased.
  changeDir(sourceDir, Check::quiet);
  setForeground(6);
  writeText("Deleting *.BAK files before backup continues...");

  FileSearch search;
  Str255 name;
  int error = findFirst(concat("*.BAK"), search, name);
  if (error == errorNoMoreFiles) {
    writeText(" None Found!");
    writeLineEnd();
    return;
  }
  if (error == 0) truncateAndErase(name);
  // The matches were taken when the search started, so erasing them does not
  // disturb the rest of the search.
  while (findNext(search, name) == 0) truncateAndErase(name);
  // With an error left by one of the files, this write ends the run with it.
  writeText(" Done!");
  writeLineEnd();
}
