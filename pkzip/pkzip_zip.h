// What the archiver's archive files share: the old archive as its reader
// saw it, the plan of an update, and the new archive as it is written.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "deflate_chunks.h"
#include "pkzip.h"
#include "zip_read.h"

// One file that goes into the archive, and the entry it replaces. A board
// folder of a hundred thousand files has a change for each: the folder is
// held once by the plan, and the entry name is made from it when needed.
struct Change {
  const Candidate* file;
  long long index;              // the entry it replaces, or -1 for a new entry
  const std::string* folder;    // the DOS path of its directory, with the drive (in its Plan)
  DeflateResult result;         // what its data came to, once written
  std::vector<std::size_t> doubles;  // other entries of the same file, which go with it
  int folderHandle = -1;        // its folder's handle (SourceFolders), or -1
  std::uint8_t nameForm = 0;    // which of its names it goes in as (entryNameOf)
};
// The names a change's file goes in as: 0 its own name, 1 its DOS path
// without the drive (BBS/DOORS/NOTES.TXT), 2 that path after the drive
// letter (D/BBS/DOORS/NOTES.TXT), which no other folder's file can share.
std::string entryNameOf(const Change& change);

// An update's plan: the changes, and the folders they point to.
struct Plan {
  std::deque<std::string> folders;
  std::vector<Change> changes;
};

// The folder an entry records (zipFolderExtraId), "" for an entry written
// without one.
std::string entryFolder(const ZipEntry& entry);

// The archive's directory, read and checked: its end record and central
// directory. True with `directory` filled in; false after a report line
// that says what disagrees (or why it could not be read), `tail` ending
// that line. `file` stays open for the caller to close (closeArchiveBytes)
// either way.
bool readArchive(const ArchiveTarget& archive, ZipFile& file, ZipDirectory& directory, const std::string& tail);
// The local headers of a directory readArchive read, checked in the same way.
bool checkArchiveHeaders(const ArchiveTarget& archive, const ZipFile& file, ZipDirectory& directory,
                         const std::string& tail);

// Takes the update lock of the archive (waiting for a run that holds it) and
// removes the temporary files runs killed outright left beside it: 0, with
// `archive.exists` true when there is an archive to build on, or the exit
// code after saying why not.
int lockForUpdate(ArchiveTarget& archive, ArchiveLock& lock);

// The files that go into the archive as `mode` says, each with the entry it
// replaces, found by name through a hash; `unchanged` counts those whose
// entry stays (plan.cc). `anyLeftOut` is set when a file could go in under
// none of its names (each with a warning).
Plan planChanges(const ZipDirectory& directory, Mode mode, const std::vector<Candidate>& files,
                 std::size_t& unchanged, bool& anyLeftOut);
// The folders of the changed files, each walked once and held while its
// files are opened, so that a board's folder of many small files is not
// walked twice for each of them. The files of folders past `atMost` are
// walked at each open.
struct SourceFolders {
  std::vector<int> handles;
  SourceFolders() = default;
  SourceFolders(const SourceFolders&) = delete;
  SourceFolders& operator=(const SourceFolders&) = delete;
  ~SourceFolders();
};
void openSourceFolders(std::vector<Change>& changes, std::size_t atMost, SourceFolders& folders);
// The folders held at most, of a share of `openFiles` handles.
std::size_t sourceFoldersFor(std::size_t openFiles);
// Leaves out the changes whose file cannot be opened now, with a warning
// each, its host path added to `leftOut`: true when one was left out. The
// files are looked at on up to `threads` threads, each holding one open.
bool dropUnreadable(std::vector<Change>& changes, std::size_t threads, std::vector<std::string>& leftOut);

// How writing the new archive ended (write_entries.cc).
struct WriteOutcome {
  enum Kind { done, fileFailed, fileChanged, interrupted, writeFailed, nameTaken, readsBackDamaged } kind = done;
  std::string fileName;   // fileFailed, fileChanged: the file
  std::string hostPath;   // fileFailed, fileChanged
  int dosError = 0;       // fileFailed: the read's; writeFailed: the write's
  std::string why;        // writeFailed: the host's words; readsBackDamaged: what disagrees
};
// Writes the new archive beside the old one (`old`, read with its local
// headers, when the archive exists): the unchanged entries' bytes copied
// in the kernel, the changes' files deflated after them, the central
// directory in the entries' order, flushed to the disk and put in place by
// one rename. The old archive is never written. Fills in each change's
// result when done.
WriteOutcome writeNewArchive(const ArchiveTarget& archive, const ZipFile& old, const ZipDirectory& directory,
                             std::vector<Change>& changes, const DeflateShare& share);

// The archive file's raw bytes: 0 with `file` set, to be closed by
// closeArchiveBytes, or the DOS error of the open (archive_file_posix.cc).
int openArchiveBytes(const std::string& hostPath, ZipFile& file);
void closeArchiveBytes(ZipFile& file);

// The new archive being written: a temporary file beside the archive,
// written through a buffer (archive_file_posix.cc).
struct Copying;  // a copy going on alongside (archive_file_posix.cc)
struct NewArchive {
  std::string hostPath;   // the archive it is to become
  std::string tempPath;
  int folder = -1;        // the directory of both, walked once (hostOpenParent)
  std::string name, tempName;  // their names in it
  int out = -1;
  std::uint64_t size = 0;         // what has been written, the buffer included
  std::string buffer;             // bytes from bufferStart on, not yet written
  std::uint64_t bufferStart = 0;
  std::uint64_t syncedTo = 0;     // what the disk has been asked to write
  int dosError = 0;               // the first failure's DOS error, set where it failed
  std::string why;                // and the host's words for it
  bool isNameTaken = false;       // another run made the archive meanwhile
  Copying* copying = nullptr;     // the unchanged entries, while they are copied alongside
};
// Creates the temporary file with the existing archive's permissions (and
// owner, for root), locked while it is written: 0 or the DOS error
// (dosError set).
int createNewArchive(const std::string& hostPath, bool exists, NewArchive& a);
// Adds bytes at the end: false on a failed write (dosError set).
bool appendToArchive(NewArchive& a, const void* bytes, std::size_t size);
// Writes bytes over what was written at `offset`, the same length.
bool patchArchive(NewArchive& a, std::uint64_t offset, const void* bytes, std::size_t size);
// Forgets what was written from `offset` on: what follows goes there.
bool cutArchive(NewArchive& a, std::uint64_t offset);
// The unchanged entries' bytes in the new archive, as runs of neighbours:
// `length` bytes of the old archive at `from` go to `to`.
struct CopyRun {
  std::uint64_t from = 0, to = 0, length = 0;
};
// Adds the runs' bytes, which start at the archive's current end and follow
// each other, and moves the end past them: copied here at once, or (when
// `isAlongside`) on a thread of their own while the caller goes on writing
// after them. False on a failed read or write (dosError set), or on a
// thread that could not start.
bool copyRunsIntoArchive(NewArchive& a, const ZipFile& from, const std::vector<CopyRun>& runs, bool isAlongside);
// Waits for the copies going on alongside, if any: false when they failed
// (dosError set). Reading the new archive back, putting it in place and
// dropping it wait for them first.
bool finishCopies(NewArchive& a);
// The new archive's bytes as written so far, for the reader: everything
// written is sent to the file first. False on a failed write.
bool newArchiveBytes(NewArchive& a, ZipFile& file);
// Flushes the new archive to the disk and renames it over the archive (a new
// archive only where none has appeared meanwhile: isNameTaken otherwise),
// then flushes the directory: 0 or the DOS error (dosError set). It stays
// locked until unlockArchive.
int commitNewArchive(NewArchive& a, bool replacing);
// Records that the new archive did not read back, as a failing disk.
void failReadingBack(NewArchive& a);
// Closes and removes the temporary file, if any.
void dropNewArchive(NewArchive& a);
// How often in this run a new archive found its name taken meanwhile.
int newArchiveNamesTaken();
// The ways a new archive takes its name where no file of that name is, in
// the order tried: a rename that refuses a taken name, a hard link (refused
// the same way), and where the file system has neither (exFAT or FAT
// through FUSE, a virtual machine's shared folder) a look and a plain
// rename under a lock on the directory. The next way after `failed` ended
// in `hostErrno`: only a way the file system lacks leads on; none when the
// errno is the answer (EEXIST: another run made the archive meanwhile).
enum class NamingWay { noReplaceRename, hardLink, renameUnderLock, none };
NamingWay namingWayAfter(NamingWay failed, int hostErrno);

// A file being read into the archive: opened at its first read, its facts
// taken then, so that a change while it is read shows.
struct SourceFile {
  const Candidate* file = nullptr;
  int folderHandle = -1;  // its folder's handle, or -1 to walk to it
  int handle = -1;
  OpenFileFacts atOpen;
  bool hasChanged = false;  // it shrank, grew or was written to while read
  int dosError = 0;         // the open or read that failed
};
// The DeflateReadAt of a SourceFile: 0, or a DOS error number.
int readSourceFile(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);
// Ends the read of a file: false when it changed since it was chosen or
// opened (or cannot be opened now), with `hasChanged` or `dosError` set.
bool closeSourceFile(SourceFile& s);
