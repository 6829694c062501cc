// Where an archive named on the command line lies on the host, apart from
// pkzip's main so that the runner's check finds it as pkzip does.
#include "dos_error.h"
#include "dos_file.h"
#include "host.h"
#include "pkzip.h"

// Returns 0 or the exit code that `run` ends with at once. A missing archive still gives 0, with
// `archive.exists` false: `listArchive` then answers 13, and an update heads its report "Creating
// ZIP".
int findArchive(const Options& options, ArchiveTarget& archive) {
  HostPath resolved;
  int error = resolvePath(options.zipPath, resolved);
  // Viewing and freshening need an archive that is there, so a path that can't be reached ends
  // them with 13, the other modes with 14.
  bool onlyReads = options.mode == Mode::list || options.mode == Mode::freshen;
  if (error != 0) {
    reportLine("Error: Can't reach " + options.zipPath + " (DOS error " + std::to_string(error) + ")");
    // `archive` holds no paths yet, so the note is given the name built from the operand.
    noteArchiveError(namedInFull(options.zipPath), "cannot be reached: " + dosErrorWords(error));
    return onlyReads ? exitNoArchive : exitWriteFailed;
  }
  archive.isWriteProtected = resolved.isWriteProtected;
  archive.shownPath = dosPathOf(resolved.path);
  if (archive.shownPath.empty()) archive.shownPath = options.zipPath;
  // Until the links are followed this is the name itself, so that the notes below name the link
  // and not its end.
  archive.hostPath = resolved.path;
  HostLinkEnd end;
  error = hostFollowLinks(resolved.path, end);
  // An error with `isLink` set falls through to the next block, which also says where the link
  // leads.
  if (error != 0 && !end.isLink) {
    reportLine("Error: Can't reach " + archive.shownPath + " (DOS error " + std::to_string(error) + ")");
    noteArchiveError(archive, "cannot be reached: " + dosErrorWords(error));
    return onlyReads ? exitNoArchive : exitWriteFailed;
  }
  if (error != 0) {
    reportLine("Error: " + archive.shownPath + " is a link to " + end.path +
               (end.isOutside ? ", outside every drive" : ", which cannot be reached") + "; the link is left as it is");
    noteArchiveError(archive, "a link to " + end.path +
                                  (end.isOutside ? ", outside every drive" : ", which cannot be reached") +
                                  "; the link is left as it is");
    return exitWriteFailed;
  }
  archive.hostPath = end.path;
  archive.facts = hostLookUp(end.path);
  // An end that does not exist passes.
  if (end.isLink && archive.facts.exists && (archive.facts.isLink || !archive.facts.isRegular)) {
    reportLine("Error: " + archive.shownPath + " is a link to " + end.path +
               ", not a regular file; the link is left as it is");
    noteArchiveError(archive, "a link to " + end.path + ", not a regular file; the link is left as it is");
    return exitWriteFailed;
  }
  if (end.isLink) {
    // Where the link leads may be a drive of its own, mapped read-only.
    HostPath there;
    // Only ever sets the flag: a link on a write-protected drive stays protected wherever it
    // leads.
    if (resolvePath(dosPathOf(end.path), there) == 0 && there.isWriteProtected) archive.isWriteProtected = true;
  }
  archive.exists = archive.facts.exists && archive.facts.isTarget;
  // Reached without a link, this gives 3; behind a link it ended above with 14.
  if (archive.exists && !archive.facts.isRegular) {
    reportLine("Error: " + archive.shownPath + " is not a ZIP file");
    noteArchiveError(archive, "not a ZIP file (not a regular file); it was left as it was");
    return exitBadArchive;
  }
  return 0;
}
