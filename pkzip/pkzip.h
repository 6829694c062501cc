// The archiver: what the command line asks for, the files it names, and the
// procedures that bring an archive up to date with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "pkzip_choose.h"
#include "pkzip_options.h"

// Exit codes; main.cc says when each is given.
enum PkzipExit : int {
  exitOk = 0,
  exitBadArchive = 3,
  exitNoArchive = 13,
  exitWriteFailed = 14,
  exitWriteProtected = 15,
  exitUsage = 16,
  exitUnreadableFile = 18,
  exitInterrupted = 255,
};

// The program: its command line, its exit code (main.cc). pkzip is one
// image with doscmd, which calls this for the name pkzip.
int pkzipMain(int argc, char** argv);

// What the deflate may use in this run, settled once before any thread
// starts (main.cc): its workers, and the files it may hold open out of the
// limit the program was given.
struct DeflateShare {
  int threads = 1;
  std::size_t openFiles = SIZE_MAX;
};
// The workers deflate may use: KESTREL_THREADS when set to a number from 1,
// else every core in the process's affinity mask (deflate_threads_posix.cc).
int deflateThreadCount();

// Brings the archive up to date with `files` as the mode says: the exit code.
int updateArchive(const Options& options, const ArchiveTarget& archive, std::vector<Candidate> files,
                  const DeflateShare& share);
// Lists the archive's entries and a total: the exit code.
int listArchive(const ArchiveTarget& archive, const std::vector<std::string>& patterns);

// The report on standard output: one line, ended by CR LF.
void reportLine(const std::string& text);
void flushReport();
// The share of `size` that compression saved, in whole per cent, as the
// report and the listing show it: 0 when nothing was saved.
int savedPercent(unsigned long long size, unsigned long long compressed);

// The notes (pkzipNotesVariable; notes.cc), written only when asked for:
// "pkzip: left out NAMED: REASON" for a file the archive goes without, where
// NAMED is its DOS path and host path ("C:\BBS\USERS.DAT
// (/srv/bbs/BBS/USERS.DAT)"), and "pkzip: NAMED: REASON" for the archive.
void noteLeftOut(const std::string& named, const std::string& reason);
void noteArchiveError(const ArchiveTarget& archive, const std::string& reason);
void noteArchiveError(const std::string& named, const std::string& reason);

// Sharing an archive between runs (archive_lock_posix.cc). A run holds the
// lock, an flock on the archive file, from reading the archive until the new
// one is in place; a waiting run gives up after lockWaitSeconds
// (KESTREL_PKZIP_WAIT overrides it).
constexpr int lockWaitSeconds = 600;
struct ArchiveLock {
  int handle = -1;
};
enum class LockOutcome { held, noArchive, timedOut, interrupted, failed };
// Waits for the lock on the file `hostPath` names, up to `waitSeconds`, and
// holds it when that file is still the one the path names; noArchive when
// there is none.
LockOutcome lockArchive(const std::string& hostPath, int waitSeconds, ArchiveLock& lock);
// Ends the lock, and those of the archives this run put in place.
void unlockArchive(ArchiveLock& lock);
// Keeps the open file `handle`, whose flock is held, until unlockArchive:
// an archive this run put in place stays locked until its update ends.
void holdUntilUnlock(int handle);
// The new archive is built as tempPrefixOf(archive) (".NAME.kestrel-") and
// tempSuffixLength of tempNameLetters, and holds an flock while it is
// written.
constexpr std::size_t tempSuffixLength = 6;
constexpr char tempNameLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
std::string tempPrefixOf(const std::string& hostPath);
// Removes the temporary files of the archive that no live run holds (left
// by runs killed outright), each named in the report: how many. Files that
// only look alike are left, and named once.
int removeLeftTemps(const std::string& hostPath);
// Opens the archive `hostPath` (a path hostFollowLinks gave) for reading,
// never through a link at its name and never waiting: 0 with `handle` set,
// or the DOS error (2 when there is none, 3 for a link at its name, 5 for
// anything but a regular file).
int openArchiveFile(const std::string& hostPath, int& handle);
// What shows that an open file changed: its size and time to the
// nanosecond; false when the host could not say.
struct OpenFileFacts {
  long long size = 0;
  long long mtime = 0;
  long mtimeNanoseconds = 0;
};
bool lookUpOpenFile(int handle, OpenFileFacts& facts);

