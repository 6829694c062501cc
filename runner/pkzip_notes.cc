// The notes an archiver command leaves for the closing report: pkzip's own
// line for each file it left out and each error of its archive. A file of
// the run's own is named to each command in the environment and read once
// the command has ended; a pipe would stop pkzip once it held more than the
// pipe takes while the runner waits, and standard error would land on the
// screen while it is shown.
#include <string>

#include "host.h"
#include "pkzip_options.h"
#include "runner.h"

namespace {

// More than any board's left-out files take; the rest of a larger file is
// not the archiver's.
constexpr long notesLimit = 64L << 20;

}  // namespace

void openCommandNotes(CommandNotes& notes) {
  // In a folder only this user may enter, under a name no one had, made
  // anew for each command: a run that was killed leaves at most a folder
  // of its own name, which no later run meets.
  if (hostMakePrivateDir("kestrel-notes-", notes.dir) != 0) {
    notes.dir.clear();
    return;
  }
  notes.path = joinHost(notes.dir, "pkzip.notes");
  int handle = -1;
  if (hostCreatePrivateNew(notes.path, handle) != 0 || hostSetEnv(pkzipNotesVariable, notes.path) != 0) {
    closeCommandNotes(notes);
    return;
  }
  hostClose(handle);
}

std::string closeCommandNotes(CommandNotes& notes) {
  std::string text;
  if (!notes.path.empty()) {
    hostSetEnv(pkzipNotesVariable, "");
    int handle = -1;
    if (hostOpenRead(notes.path, handle) == 0) {
      char block[8192];
      long n;
      while (long(text.size()) < notesLimit && (n = hostRead(handle, block, long(sizeof block))) > 0)
        text.append(block, std::size_t(n));
      hostClose(handle);
    }
    hostErase(notes.path);
  }
  if (!notes.dir.empty()) hostRemoveDir(notes.dir);
  notes = CommandNotes();
  return text;
}
