// Reading an archive: the one place every read of an archive starts, and
// the lock an update holds from its first read to the new archive in place.
#include "dos_error.h"
#include "host.h"
#include "pkzip.h"
#include "pkzip_zip.h"

namespace {

bool reportDamage(const ArchiveTarget& archive, int error, const ZipDamage& damage, const std::string& tail) {
  if (error == 0) error = damage.readError;
  if (error != 0) {
    reportLine("Error: " + archive.shownPath + " can't be read (DOS error " + std::to_string(error) + ")" + tail);
    noteArchiveError(archive, "cannot be read: " + dosErrorWords(error) + "; it was left as it was");
    return false;
  }
  reportLine("Error: " + archive.shownPath + " is damaged: " + damage.what + " (at byte " +
             std::to_string(damage.offset) + ")" + tail);
  // The one thing the operator can do about it, said where it is read:
  // every later run meets the same archive until it is moved.
  noteArchiveError(archive, "damaged: " + damage.what + " (at byte " + std::to_string(damage.offset) +
                                "); it was left as it was, and nothing is added to it while it is there; see what "
                                "can still be read with unzip -t " + archive.hostPath + " and pkzip -v " +
                                archive.shownPath + "; move it aside, and the next run starts a new one");
  return false;
}

}  // namespace

bool readArchive(const ArchiveTarget& archive, ZipFile& file, ZipDirectory& directory, const std::string& tail) {
  int error = openArchiveBytes(archive.hostPath, file);
  ZipDamage damage;
  if (error == 0 && readZipDirectory(file, directory, damage)) return true;
  return reportDamage(archive, error, damage, tail);
}

bool checkArchiveHeaders(const ArchiveTarget& archive, const ZipFile& file, ZipDirectory& directory,
                         const std::string& tail) {
  ZipDamage damage;
  return checkLocalHeaders(file, directory, damage) || reportDamage(archive, 0, damage, tail);
}

int lockForUpdate(ArchiveTarget& archive, ArchiveLock& lock) {
  int waitSeconds = lockWaitSeconds;
  std::string wait = hostEnv("KESTREL_PKZIP_WAIT");
  if (!wait.empty() && wait.size() < 6 && wait.find_first_not_of("0123456789") == std::string::npos)
    waitSeconds = std::stoi(wait);
  switch (lockArchive(archive.hostPath, waitSeconds, lock)) {
    case LockOutcome::held:
      archive.exists = true;
      removeLeftTemps(archive.hostPath);
      return 0;
    case LockOutcome::noArchive:
      // Nothing to lock: a new archive goes in only where none is, so a run
      // that makes one at the same time as this one cannot be overwritten.
      // The name taken while this run made its archive is that race, met
      // once; gone again, something else than a run is at work on it, and
      // making the whole archive once more would not end it.
      if (newArchiveNamesTaken() > 0) {
        reportLine("Error: " + archive.shownPath +
                   " was made by another run and removed again while this run made it; left as it is");
        noteArchiveError(archive, "made by another run and removed again while this run made it");
        return exitWriteFailed;
      }
      archive.exists = false;
      return 0;
    case LockOutcome::timedOut:
      reportLine("Error: " + archive.shownPath + " is being updated by another run; gave up after " +
                 std::to_string(waitSeconds) + " seconds, left as it was");
      noteArchiveError(archive, "another run held its lock for " + std::to_string(waitSeconds) +
                                    " seconds (KESTREL_PKZIP_WAIT); it was left as it was");
      return exitWriteFailed;
    case LockOutcome::interrupted:
      reportLine("Interrupted: " + archive.shownPath + " left as it was");
      return exitInterrupted;
    case LockOutcome::failed:
      break;
  }
  // A file that cannot even be opened for the lock cannot be read either:
  // the open of the archive says why.
  return 0;
}
