// Bringing an archive up to date: plan the changes from the old archive's
// directory, then write the new archive to a temporary file beside the old
// one and rename it into place.
#include <algorithm>

#include "dos_error.h"
#include "dos_file.h"
#include "host.h"
#include "pkzip_zip.h"

namespace {

std::string padded(const std::string& name, std::size_t width) {
  return name.size() >= width ? name : name + std::string(width - name.size(), ' ');
}

// The report lines of the entries just written, with the method and the
// share saved, and of the doubles that went.
void reportWritten(const ZipDirectory& directory, const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    for (std::size_t i : c.doubles)
      reportLine("Deleting: " + padded(directory.entries[i].fileName, 12) + "  (the same file as " +
                 entryNameOf(c) + ")");
    std::string line = c.index < 0 ? "  Adding: " : "Updating: ";
    line += padded(caretShown(entryNameOf(c)), 12);
    line += c.result.compressionMethod == 0 ? "  Storing " : "  Deflating ";
    line += '(';
    line += std::to_string(savedPercent(c.result.uncompressedSize, c.result.compressedSize));
    line += "%), done.";
    reportLine(line);
  }
}

// One try at bringing the archive up to date, holding its lock: the exit
// code, or -1 when the run must start over (a file changed while it was
// read and is now in `leftOut`, or another run put a new archive in place
// first).
int updateWith(const Options& options, const ArchiveTarget& archive, const ZipFile& file,
               ZipDirectory& directory, const std::vector<Candidate>& files, const DeflateShare& share,
               std::vector<std::string>& leftOut, int& quietExit) {
  std::size_t unchanged = 0;
  bool anyLeftOut = false;
  Plan plan = planChanges(directory, options.mode, files, unchanged, anyLeftOut);
  std::vector<Change>& changes = plan.changes;
  if (anyLeftOut) quietExit = exitUnreadableFile;
  SourceFolders folders;
  openSourceFolders(changes, sourceFoldersFor(share.openFiles), folders);
  // The looks share the deflate's handles: it has none open yet.
  std::size_t lookThreads = deflateFilesAtMost(share.threads, share.openFiles);
  if (dropUnreadable(changes, std::min<std::size_t>(std::size_t(share.threads), lookThreads), leftOut))
    quietExit = exitUnreadableFile;
  if (changes.empty()) {
    reportLine("Nothing to do: " + archive.shownPath + " is up to date.");
    return quietExit;
  }
  if (archive.isWriteProtected || (archive.exists && hostLookUp(archive.hostPath).isReadOnly)) {
    reportLine("Error: " + archive.shownPath + " is on a write-protected disk or read-only");
    noteArchiveError(archive, "cannot write: write-protected or read-only; nothing was written");
    return exitWriteProtected;
  }
  // The entries that stay are copied by the extent their local headers
  // give: those are checked before anything is written.
  if (archive.exists && !checkArchiveHeaders(archive, file, directory, "; left as it was")) return exitBadArchive;
  WriteOutcome outcome = writeNewArchive(archive, file, directory, changes, share);
  switch (outcome.kind) {
    case WriteOutcome::done:
      break;
    case WriteOutcome::fileChanged:
      // The file's old entry (or none) stays; the others go in on the next try.
      reportLine("Warning: " + outcome.fileName + " changed while it was read; left as it was in " +
                 archive.shownPath);
      noteLeftOut(namedByHost(outcome.hostPath), "it changed while it was read; its entry was left as it was");
      leftOut.push_back(outcome.hostPath);
      quietExit = exitUnreadableFile;
      return -1;
    case WriteOutcome::nameTaken:
      return -1;
    case WriteOutcome::fileFailed:
      reportLine("Error: Can't read " + outcome.fileName + " (DOS error " + std::to_string(outcome.dosError) +
                 "); " + archive.shownPath + " left as it was");
      noteLeftOut(namedByHost(outcome.hostPath), "cannot be read: " + dosErrorWords(outcome.dosError) + "; " +
                                                       archive.shownPath + " was left as it was");
      return exitUnreadableFile;
    case WriteOutcome::readsBackDamaged:
      reportLine("Error: " + archive.shownPath + " is damaged: the new archive does not read back (" + outcome.why +
                 "); left as it was");
      noteArchiveError(archive, "the new archive does not read back (" + outcome.why + "); it was left as it was");
      return exitBadArchive;
    case WriteOutcome::interrupted:
      reportLine("Interrupted: " + archive.shownPath + " left as it was");
      return exitInterrupted;
    case WriteOutcome::writeFailed:
      reportLine("Error: Can't write " + archive.shownPath + " (" + outcome.why + "); left as it was");
      noteArchiveError(archive, "cannot write: " + outcome.why + "; it was left as it was");
      return outcome.dosError == errorWriteProtected || outcome.dosError == errorAccessDenied ? exitWriteProtected
                                                                                               : exitWriteFailed;
  }
  // A run killed before there was an archive left its file unlocked; the
  // new archive's lock is this run's now.
  if (!archive.exists) removeLeftTemps(archive.hostPath);
  reportWritten(directory, changes);
  std::size_t added = 0;
  for (const Change& c : changes)
    if (c.index < 0) ++added;
  reportLine("Added " + std::to_string(added) + ", updated " + std::to_string(changes.size() - added) +
             ", unchanged " + std::to_string(unchanged) + ": " + archive.shownPath + " is complete.");
  return quietExit;
}

int updateOnce(const Options& options, const ArchiveTarget& archive, const std::vector<Candidate>& files,
               const DeflateShare& share, std::vector<std::string>& leftOut, int& quietExit) {
  if (!archive.exists && options.mode == Mode::freshen) {
    reportLine("Error: " + archive.shownPath + " not found: nothing to freshen");
    noteArchiveError(archive, "not found: nothing to freshen");
    return exitNoArchive;
  }
  // An archive whose parts disagree is never carried forward. A run that
  // may change nothing checks the directory; the local headers are checked
  // only before a new archive is written.
  ZipFile file;
  ZipDirectory directory;
  int code;
  if (archive.exists && !readArchive(archive, file, directory, "; left as it was"))
    code = exitBadArchive;
  else
    code = updateWith(options, archive, file, directory, files, share, leftOut, quietExit);
  closeArchiveBytes(file);
  return code;
}

}  // namespace

int updateArchive(const Options& options, const ArchiveTarget& target, std::vector<Candidate> files,
                  const DeflateShare& share) {
  int quietExit = dropBadNames(files) || wereFilesLeftOut() ? exitUnreadableFile : exitOk;
  std::vector<std::string> leftOut;
  // The files left out by a try stay out of the next ones: taken from the
  // list in its place, as a board's folder may hold a hundred thousand.
  std::vector<Candidate>& chosen = files;
  for (;;) {
    if (!leftOut.empty())
      std::erase_if(chosen, [&](const Candidate& file) {
        return std::find(leftOut.begin(), leftOut.end(), file.hostPath) != leftOut.end();
      });
    ArchiveTarget archive = target;
    ArchiveLock lock;
    if (int code = lockForUpdate(archive, lock)) return code;
    int code = updateOnce(options, archive, chosen, share, leftOut, quietExit);
    unlockArchive(lock);
    if (code >= 0) return code;
  }
}
