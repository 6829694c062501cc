// The notes for the program that started pkzip: the files left out and the
// errors of the archive, one line each, in a file that program named and
// reads once pkzip has ended. The report on standard output stays as it is:
// it goes into the board's log, and pkzip run by hand shows nothing twice.
#include <string>

#include "dos_file.h"
#include "host.h"
#include "pkzip.h"

namespace {

// -1 when no notes are asked for or the file cannot be opened: the notes
// are the caller's extra, never a reason to stop.
int notesHandle = -2;

void writeNote(const std::string& text) {
  if (notesHandle == -2) {
    notesHandle = -1;
    std::string path = hostEnv(pkzipNotesVariable);
    // Only a file the caller made, opened for appending, never through a
    // link, never waiting on a FIFO: the setting is the caller's.
    int handle = -1;
    if (!path.empty() && path[0] == '/' && hostAppendToExisting(path, handle) == 0) notesHandle = handle;
  }
  if (notesHandle < 0) return;
  // Names come from uploads: a control byte in one must not start a line
  // of its own on the caller's standard error.
  std::string line = "pkzip: " + caretShown(text) + "\n";
  if (hostWriteAll(notesHandle, line.data(), long(line.size())) != 0) {
    hostClose(notesHandle);
    notesHandle = -1;
  }
}

}  // namespace

void noteLeftOut(const std::string& named, const std::string& reason) { writeNote("left out " + named + ": " + reason); }

void noteArchiveError(const ArchiveTarget& archive, const std::string& reason) {
  noteArchiveError(archive.shownPath + " (" + archive.hostPath + ")", reason);
}

void noteArchiveError(const std::string& named, const std::string& reason) { writeNote(named + ": " + reason); }


