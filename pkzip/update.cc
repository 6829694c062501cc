// Bringing an archive up to date: plan the changes, make them in libzip,
// and let zip_close write the new archive to a temporary file beside the old
// one and rename it into place.
#include <algorithm>

#include "dos_file.h"
#include "host.h"
#include "pkzip_zip.h"

namespace {

std::string padded(const std::string& name, std::size_t width) {
  return name.size() >= width ? name : name + std::string(width - name.size(), ' ');
}

int cancelOnInterrupt(zip_t*, void*) { return interruptRequested() ? 1 : 0; }

// The exit code for a failed zip_close; libzip has already removed its
// temporary file and the old archive is as it was.
int closeFailure(zip_t* za, const ArchiveTarget& archive, const SourceFailure& failure) {
  zip_error_t* error = zip_get_error(za);
  int code = zip_error_code_zip(error);
  std::string why = zip_error_strerror(error);
  if (code == ZIP_ER_CANCELLED || interruptRequested()) {
    reportLine("Interrupted: " + archive.shownPath + " left as it was");
    return exitInterrupted;
  }
  if (!failure.name.empty()) {
    reportLine("Error: Can't read " + failure.name + " (DOS error " + std::to_string(failure.dosError) +
               "); " + archive.shownPath + " left as it was");
    return exitUnreadableFile;
  }
  if (code == ZIP_ER_TMPOPEN || code == ZIP_ER_WRITE || code == ZIP_ER_RENAME || code == ZIP_ER_CLOSE ||
      code == ZIP_ER_REMOVE) {
    int dosError = dosErrorOf(zip_error_code_system(error));
    reportLine("Error: Can't write " + archive.shownPath + " (" + why + "); left as it was");
    return dosError == errorWriteProtected || dosError == errorAccessDenied ? exitWriteProtected
                                                                            : exitWriteFailed;
  }
  reportLine("Error: " + archive.shownPath + " is damaged (" + why + "); left as it was");
  return exitBadArchive;
}

// The report lines of the entries just written, with the method and the
// share saved, read back from the new archive.
void reportWritten(const ArchiveTarget& archive, const std::vector<Change>& changes) {
  zip_error_t openError;
  zip_error_init(&openError);
  zip_t* za = openArchive(archive.hostPath, ZIP_RDONLY, &openError);
  zip_error_fini(&openError);
  for (const Change& c : changes) {
    std::string line = c.index < 0 ? "  Adding: " : "Updating: ";
    line += padded(c.entryName, 12);
    zip_stat_t st;
    if (za != nullptr && zip_stat_index(za, zip_uint64_t(c.written), 0, &st) == 0) {
      line += st.comp_method == ZIP_CM_STORE ? "  Storing " : "  Deflating ";
      line += '(';
      line += std::to_string(savedPercent(st.size, st.comp_size));
      line += "%), done.";
    } else {
      line += "  done.";
    }
    reportLine(line);
  }
  if (za != nullptr) zip_discard(za);
}

// One try at bringing the archive up to date, holding its lock: the exit
// code, or -1 when the run must start over (a file changed while it was
// read and is now in `leftOut`, or another run put a new archive in place
// first).
int updateOnce(const Options& options, const ArchiveTarget& archive, const std::vector<Candidate>& files,
               std::vector<std::string>& leftOut, int& quietExit) {
  if (!archive.exists && options.mode == Mode::freshen) {
    reportLine("Error: " + archive.shownPath + " not found: nothing to freshen");
    return exitNoArchive;
  }
  // An archive whose parts disagree is never carried forward: libzip would
  // copy only the entries its end record admits. A run that may change
  // nothing checks the directory; the local headers are checked only before
  // a new archive is written.
  if (archive.exists && !isConsistent(archive, false, "; left as it was")) return exitBadArchive;
  zip_error_t openError;
  zip_error_init(&openError);
  zip_t* za = openArchive(archive.hostPath, archive.exists ? 0 : ZIP_CREATE, &openError);
  if (za == nullptr) {
    reportLine("Error: " + archive.shownPath + " is not a ZIP file or can't be read (" +
               zip_error_strerror(&openError) + "); left as it was");
    zip_error_fini(&openError);
    return exitBadArchive;
  }
  zip_error_fini(&openError);
  std::size_t unchanged = 0;
  std::vector<Change> changes = planChanges(za, options.mode, files, unchanged);
  if (dropUnreadable(changes, leftOut)) quietExit = exitUnreadableFile;
  if (changes.empty()) {
    zip_discard(za);
    reportLine("Nothing to do: " + archive.shownPath + " is up to date.");
    return quietExit;
  }
  if (archive.isWriteProtected || (archive.exists && hostLookUp(archive.hostPath).isReadOnly)) {
    zip_discard(za);
    reportLine("Error: " + archive.shownPath + " is on a write-protected disk or read-only");
    return exitWriteProtected;
  }
  if (archive.exists && !isConsistent(archive, true, "; left as it was")) {
    zip_discard(za);
    return exitBadArchive;
  }
  SourceFailure failure;
  if (!writeEntries(za, changes, failure)) {
    reportLine(std::string("Error: ") + zip_strerror(za));
    zip_discard(za);
    return exitWriteFailed;
  }
  zip_register_cancel_callback_with_state(za, cancelOnInterrupt, nullptr, nullptr);
  if (interruptRequested()) {
    zip_discard(za);
    reportLine("Interrupted: " + archive.shownPath + " left as it was");
    return exitInterrupted;
  }
  if (zip_close(za) != 0) {
    int code = -1;
    if (failure.hasChanged && !interruptRequested()) {
      // The file's old entry (or none) stays; the others go in on the next try.
      reportLine("Warning: " + failure.name + " changed while it was read; left as it was in " +
                 archive.shownPath);
      leftOut.push_back(failure.hostPath);
      quietExit = exitUnreadableFile;
    } else if (zip_error_code_zip(zip_get_error(za)) != ZIP_ER_EXISTS) {
      code = closeFailure(za, archive, failure);
    }
    zip_discard(za);
    return code;
  }
  storeWhatGrew(archive.hostPath, changes);
  // A run killed before there was an archive left its file unlocked; the
  // new archive's lock is this run's now.
  if (!archive.exists) removeLeftTemps(archive.hostPath);
  reportWritten(archive, changes);
  std::size_t added = 0;
  for (const Change& c : changes)
    if (c.index < 0) ++added;
  reportLine("Added " + std::to_string(added) + ", updated " + std::to_string(changes.size() - added) +
             ", unchanged " + std::to_string(unchanged) + ": " + archive.shownPath + " is complete.");
  return quietExit;
}

}  // namespace

int updateArchive(const Options& options, const ArchiveTarget& target, const std::vector<Candidate>& files) {
  std::vector<Candidate> named = files;
  int quietExit = dropBadNames(named) ? exitUnreadableFile : exitOk;
  std::vector<std::string> leftOut;
  for (;;) {
    std::vector<Candidate> chosen;
    for (const Candidate& file : named)
      if (std::find(leftOut.begin(), leftOut.end(), file.hostPath) == leftOut.end()) chosen.push_back(file);
    ArchiveTarget archive = target;
    ArchiveLock lock;
    if (int code = lockForUpdate(archive, lock)) return code;
    int code = updateOnce(options, archive, chosen, leftOut, quietExit);
    unlockArchive(lock);
    if (code >= 0) return code;
  }
}
