// The host seam: every program reaches POSIX through these procedures, and
// nowhere else but the archiver's own *_posix.cc files (the new archive
// written beside the old one, its lock, the files it reads, its threads),
// which reach the drives only through the walk below (hostFollowLinks,
// hostOpenParent) and make their temporary file as a durable replace does
// (hostCreateUniqueLockedAt). Host paths in; 0 or a DOS error number out.
// Each file has one job:
//   host_error_posix.cc    errno to DOS error numbers (hostErrorOf)
//   host_walk_posix.cc     the drive boundary and the walk through it, the
//                          security core (host_walk.h, for the seam only)
//   host_files_posix.cc    files and directories
//   host_below_posix.cc    files written below a folder by its handle
//   host_lock_posix.cc     advisory locks and the kernel's table of them
//   host_durable_posix.cc  replacing a file durably
//   host_exit_posix.cc     files removed on the way out, and the exit
//   host_process_posix.cc  starting programs, ends passed on, exec
//   host_signals_posix.cc  the break flag, the helper programs' signals
//   host_posix.cc          environment, time stamps, the handle table
//   console_posix.cc       terminal, keyboard, the console's signals, pauses
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a call failed, for the errno rules that depend on it.
enum class HostFailure {
  atName,     // at the last name of a path (ENOENT: 2, the file is not there)
  onTheWay,   // at a folder on the way to it (ENOENT: 3, the path is not there)
  atOpen,     // opening the last name without waiting (ENXIO: 5, a FIFO
              // without a reader or a device without its hardware: a file
              // that cannot be opened, not a drive that is not ready)
  atStart,    // starting a program (EAGAIN, ENOMEM: 8, no process could be made)
};
// The DOS error number nearest to an errno value (0 for 0): the one table of
// the programs' errno rules.
int hostErrorOf(int hostErrno, HostFailure where = HostFailure::atName);

// The drive boundary: the host directories of the drives, resolved. From
// then on every file procedure below (but hostRename and hostRealPath)
// walks a path that lies in one of them name by name from a handle on that
// directory, never following a
// link at the kernel's word: a link is read and followed here, only when
// where it leads lies in one of the directories again (40 links at most);
// otherwise what it leads to is not there. So a directory swapped for a link
// between a look-up and an open never takes the open outside. Paths outside
// every directory, and /dev/null, are used as given.
void hostSetBoundary(const std::vector<std::string>& roots);

// Files and directories. Everything but `exists` and `isLink` is of what a
// link points to; a dangling link exists, with `isTarget` false (so does a
// link that leads outside the boundary, or round in a loop).
struct HostEntry {
  bool exists = false;
  bool isLink = false;
  bool isTarget = false;    // the entry or the link's target is there
  bool isDirectory = false;
  bool isRegular = false;
  bool isReadOnly = false;  // owner write bit clear
  std::uint32_t mode = 0;   // type and permission bits
  std::uint32_t owner = 0;  // the owning user's number
  std::uint32_t group = 0;  // the owning group's number
  std::uint64_t names = 0;  // how many names (hard links) the file has
  long long size = 0;
  long long mtime = 0;      // seconds since the epoch; fractions are dropped
  std::uint64_t device = 0, inode = 0;
};
HostEntry hostLookUp(const std::string& hostPath);
// True when the file is there, ordinary (after a link), this process may run
// it, and it is a program: a binary (ELF) or a script whose first line names
// its interpreter (#!).
bool hostIsRunnable(const std::string& hostPath);
// True when this process may write the file or directory (in a directory:
// make and remove names), on a medium mounted for writing. Nothing is tried.
bool hostMayWrite(const std::string& hostPath);
// Whether anyone but this process's user and root may change what the
// resolved `hostPath` holds: the file itself by its owner or mode bits, or
// any folder on the way to it, where its name could be swapped. A folder
// that others may write is sound only when it is sticky and root's (/tmp).
// "" when no one may, else why, naming the file or folder and its owner or
// mode ("the folder /srv/maps may be written by its group (mode 0775)").
std::string hostWhyOthersMayChange(const std::string& hostPath);
// The user this process acts as, and a user's name ("user 1234" when the
// user database has none).
std::uint32_t hostUserId();
std::string hostUserName(std::uint32_t userId);
// The names in a directory, each ended by a NUL, in the order the host gives
// them ("." and ".." left out): 0 or an error number.
int hostListDir(const std::string& hostPath, std::string& names);
// Whether the directory can be listed: 0, or the error its first read
// gives (without reading the rest of a folder of a hundred thousand).
int hostCanListDir(const std::string& hostPath);
// A look-up (hostLookUp's) of each of `names` in the directory, in the same
// order, made from the directory's handle: for the names of a listing that
// a search wants, as a board folder may hold a hundred thousand others.
int hostLookUpEachIn(const std::string& hostDir, const std::vector<std::string>& names,
                     std::vector<HostEntry>& entries);
int hostMakeDir(const std::string& hostPath);
// A new folder of this process's own for files no one else may touch (mode
// 0700, a name no one had: `prefix` and random letters) in TMPDIR, or /tmp
// when that is not an absolute path; outside the drives, used as given. 0
// with `madePath` set, or an error number.
int hostMakePrivateDir(const std::string& prefix, std::string& madePath);
// Removes an empty folder (one made as above, or one inside the drives,
// walked as every open is): 0 or an error number.
int hostRemoveDir(const std::string& hostPath);
int hostErase(const std::string& hostPath);  // the link itself, never its target
// Takes the folder `hostPath` apart by its own handle, opened without
// following a link at its name: `first` (when not "") before the rest, then
// every other file and link (a link itself, never what it leads to), never
// entering a folder inside it; then the folder itself, when all went. 0 when
// it is gone; otherwise the error of the first failure, and `left` names
// what stayed and why (a folder inside: 5 with `isFolder`).
struct HostLeftName {
  std::string name;
  int error = 0;
  bool isFolder = false;
};
int hostTakeApartFolder(const std::string& hostPath, const std::string& first, std::vector<HostLeftName>& left);
// How a kept file shares the data of the file it keeps.
enum class HostShareWay {
  link,     // another name of the same file: no space
  reflink,  // a clone (FICLONE) sharing the data until either is changed
  copy,     // a full copy
};
// Gives the new name `toPath` the content of the regular file `fromPath`
// (never of a link, a folder, a FIFO or a device at `fromPath`): a hard link
// when `mayLink` and the file system makes one, else a reflink, else a copy
// with the file's permission bits, flushed to the disk. Both names walked.
// 0 with `way` set and, when no link was made though one was asked for,
// `whyNoLink` in the host's words; or the error number, with nothing left
// at `toPath`.
int hostShareFile(const std::string& fromPath, const std::string& toPath, bool mayLink, HostShareWay& way,
                  std::string& whyNoLink);
// What hostShareFile would most likely do from the folder `fromDir` into the
// folder `toDir`, judged from the file systems and devices, nothing made.
HostShareWay hostLikelyShareWay(const std::string& fromDir, const std::string& toDir);
int hostChangeDir(const std::string& hostPath);
std::string hostWorkingDir();
// The absolute path with every link followed and no "." or ".." left; ""
// when it cannot be reached (missing, a dangling link, a loop).
std::string hostRealPath(const std::string& hostPath);
// Where the name `hostPath` leads inside the drives, for a program that
// works on the file there by its directory (the archiver): `path` is the
// name itself, or, when its last name is a symbolic link, the name the link
// leads to, link after link (it need not exist yet); either way walked, so
// that no directory in `path` is a link. 0; 2 when a link leads outside
// every drive (`isOutside`), round in a loop or into a directory that is
// not there, `path` then where it was last seen to lead; 3 when a
// directory on the way to `hostPath` is not there.
struct HostLinkEnd {
  std::string path;
  bool isLink = false;
  bool isOutside = false;
};
int hostFollowLinks(const std::string& hostPath, HostLinkEnd& end);
// The directory that holds the last name of `hostPath`, walked as every
// open is, as a handle for the *at calls that make, rename and remove files
// in it (O_PATH; hostClose ends it): 0 with `handle` and `name` set, or an
// error number.
int hostOpenParent(const std::string& hostPath, int& handle, std::string& name);
// Writing below a folder by its handle (a restore), a level at a time and
// never through a link, whatever names an archive holds. The folder
// `hostPath` itself, made first with its parents when `mayMake` (the
// operator's own path, used as given): 0 with `handle` (hostClose ends it).
int hostOpenFolderToWrite(const std::string& hostPath, bool mayMake, int& handle);
// The name in the folder open as `dir`: `name` when it is there, else one
// differing from it only in the case of a to z, else `name` with
// `entry.exists` false. `entry` is of the name itself, a link not followed.
int hostFindNameIn(int dir, const std::string& name, std::string& found, HostEntry& entry);
// The folder `name` in the folder open as `dir`, made first when `mayMake`
// and it is not there: 0 with `handle`; 3 for a link or a file of that
// name, which is neither followed nor touched.
int hostOpenFolderBelow(int dir, const std::string& name, bool mayMake, int& handle);
// Gives an open file its modification time, its permission bits, and, when
// `hasOwner` and this process runs as root, its owner and group.
int hostGiveFileFacts(int handle, long long mtime, std::uint32_t mode, bool hasOwner, std::uint32_t owner,
                      std::uint32_t group);
// Renames `from` to `to`, both in the folder open as `dir`; without
// `mayReplace` a `to` that is there stays, and 5 is given.
int hostRenameIn(int dir, const std::string& from, const std::string& to, bool mayReplace);
// Opening: `handle` set on success. Create replaces the file's content and
// never follows a symbolic link at the last name. Only regular files open:
// a FIFO, socket or device is refused with 5, without being opened where
// it is seen beforehand, and never blocks the opening (the one exception
// is /dev/null for reading and writing, the interpreter's NUL device).
int hostOpenRead(const std::string& hostPath, int& handle);
// For a program that opens many files of one folder (the archiver): the
// directory that holds the last name of `hostPath`, walked once as every
// open walks it, kept by the caller (O_PATH; hostClose ends it); -1 where
// the path lies outside the drives or the walk does not reach it, and each
// open then walks by itself.
int hostOpenFolderOf(const std::string& hostPath);
// What one look at an open file found.
struct HostOpenFacts {
  long long size = 0;
  long long mtime = 0;  // seconds since the epoch
  long mtimeNanoseconds = 0;
};
// hostOpenRead of `hostPath`, whose folder is `folder` (hostOpenFolderOf of
// a file there, or -1), with the open file's facts: the same result and
// refusals, from one open of the last name at the folder's handle that
// never follows a link (a link there is followed as hostOpenRead follows
// it) and one look at what was opened.
int hostOpenReadIn(int folder, const std::string& hostPath, int& handle, HostOpenFacts& facts);
// Whether that open succeeds now, the file closed again: 0 or its error.
int hostCanOpenReadIn(int folder, const std::string& hostPath);
int hostOpenReadWrite(const std::string& hostPath, int& handle);
int hostCreate(const std::string& hostPath, int& handle);
// Opens for writing, creating the file; never through a symbolic link at the
// last name. Appends, or replaces the content.
int hostOpenWrite(const std::string& hostPath, bool isAppend, int& handle);
// Creates a file that must not exist yet (nor a link of that name).
int hostCreateNew(const std::string& hostPath, int& handle);
// The same with mode 0600, for a file that this process hands to a program
// it starts, in a hostMakePrivateDir folder: used as given, not walked, as
// no one else may change that folder.
int hostCreatePrivateNew(const std::string& hostPath, int& handle);
// Opens a file that is there for appending, never creating it, never
// through a symbolic link at its last name, never waiting on a FIFO: only a
// regular file opens (5 for anything else). Used as given, not walked: for
// the file its caller made as above.
int hostAppendToExisting(const std::string& hostPath, int& handle);
// Opens a file of this program's own for reading and writing, its content
// kept, creating it with mode 0600: never through a symbolic link at the
// last name, only a regular file that has no other name (a hard link). When
// this process runs as root, the file
// is given to the owner and group of the folder that holds it, so that the
// folder's owner can open it later; mode 0600 is put back where this
// process may.
int hostOpenPrivate(const std::string& hostPath, int& handle);
// Reads up to `size` bytes: the count, 0 at the end, or minus the error number.
long hostRead(int handle, void* buffer, long size);
// Reads exactly `size` bytes from `offset`, leaving the read position alone:
// 0, 100 when the file ends before them, or the error number.
int hostReadAt(int handle, long long offset, void* buffer, long size);
int hostWriteAll(int handle, const void* bytes, long size);
int hostFileSize(int handle, long long& size);
int hostClose(int handle);
// Makes `standardHandle` (0, 1 or 2) a copy of `handle`; started programs
// inherit it.
int hostPutInPlace(int handle, int standardHandle);
// Writes bytes to standard output or error, all of them: false when that
// failed.
bool hostWriteOutput(std::string_view bytes);
bool hostWriteError(std::string_view bytes);
// Replaces `to` with `from` in one step.
int hostRename(const std::string& from, const std::string& to);
// Gives the file or folder `from` the name `to` in the same folder, in one
// step and only while `to` names nothing (5 when it does); both walked.
int hostRenameNew(const std::string& from, const std::string& to);
// A file that hostExit removes on every way out ("" forgets it): a half-made
// file must not outlive an interrupted program.
void hostRemoveOnExit(const std::string& hostPath);
// A file that only a break removes ("" forgets it): hostExit with
// exitBreak, the code of every program broken off by Ctrl-C, SIGTERM or
// SIGHUP, or the handler's removal below. Any other end leaves it in place.
constexpr int exitBreak = 255;
void hostRemoveOnBreak(const std::string& hostPath);
// Removes those files at once; async-signal-safe, for a signal handler that
// ends the program without passing through hostExit.
void hostRemoveOnExitNow();
// Gives each standard handle (0, 1, 2) that whoever started the program left
// closed the null device, before anything else is opened: otherwise the
// first file opened (a lock, an archive) would take its number, and output
// meant for the screen or a report would go into that file.
void hostFillStandardHandles();
// Makes room for `count` handles in the process's table at once (as far as
// the limit on open files allows), for a program that is to open many files
// from several threads: the kernel grows the table as handles are taken, and
// growing it while other threads run waits for them all to pass a quiet
// point, milliseconds each time.
void hostReserveHandles(int count);
// Gives the memory freed so far back to the system where the allocator
// keeps it (a program about to take as much again for something else, so
// that its peak is not the sum of both).
void hostReturnFreeMemory();
// The cores this process may run on, which taskset and cgroup cpusets
// narrow, not the machine's: at least 1.
int hostUsableCores();
// The most handles this process may hold at once (the soft limit on open
// files), -1 when there is no limit.
long long hostOpenFilesLimit();
// Kills the command that hostRun is waiting for, if any, with SIGKILL;
// async-signal-safe, for the same handler: no command outlives the program.
void hostKillRunningChildNow();

// Coordination between processes: an advisory lock on an open file
// (flock-style), so that two runs never work on one directory or archive at
// once. Exclusive and without waiting: 0, or 5 while another open of the
// file holds it. Closing the handle releases it, also when the process dies.
int hostTryLock(int handle);
// Whether some process holds such a lock on the file at `hostPath`, asked
// without taking it (the kernel's table of locks): false when none does or
// the file is not there. `holderId`, when given, receives the holding
// process's number, 0 when the kernel does not show it to us.
bool hostIsLockHeld(const std::string& hostPath, int* holderId = nullptr);

// Processes. How a child program ended.
enum class ChildEnd { exited, killed, notStarted };
struct HostRunResult {
  ChildEnd end = ChildEnd::notStarted;
  // exited: its exit status; killed: the signal number; notStarted: the DOS
  // error number of the reason (8 when no process could be made).
  int code = 0;
};
struct HostRunWay {
  // The runner's way: SIGTERM and SIGHUP (unless ignored) that arrive while
  // the child runs are sent on to it, SIGKILL follows when it has not ended
  // 5 seconds later, and the signal is then raised again here for this
  // process's own handler, so the run ends as on Ctrl-Break with no command
  // left behind.
  bool isEndPassedOn = false;
};
// The argument vector exec and a program's main take: each of `arguments`,
// then a null pointer. It points into `arguments`, which must outlive it.
inline std::vector<char*> hostArgumentVector(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}
// Runs `program` with `arguments` (the first is its name) in the current
// working directory, with this process's environment and files, and waits.
HostRunResult hostRun(const std::string& program, const std::vector<std::string>& arguments,
                      HostRunWay way = {});
// Runs `program` with `arguments` (the first is its name) in place of this
// process: the same process id, working directory, environment and files.
// Signal actions go through as exec leaves them (caught ones at their
// default, ignored ones still ignored, the mask kept), so call it before
// changing any. A file the kernel cannot start is not handed to /bin/sh.
// Returns only when the program could not be started: the DOS error number
// of the reason (8 when there was no memory for it).
int hostRunInPlace(const std::string& program, const std::vector<std::string>& arguments);
// True when `hostPath` is this very program image, the same file through
// whatever link names it: running it in place is then calling this image's
// own main, with nothing to load.
bool hostIsOwnImage(const std::string& hostPath);
// Names the process as starting the program file `hostPath` names it (its
// last part, as ps and /proc show it).
void hostNameProcessAfter(const std::string& hostPath);
// An environment variable, "" when unset.
std::string hostEnv(const char* name);
// Whether it is set at all, if only to "".
bool hostIsEnvSet(const char* name);
// Sets it for this process and the programs it starts ("" unsets it): 0 or
// an error number.
int hostSetEnv(const char* name, const std::string& value);
[[noreturn]] void hostExit(int code);

// The break (host_signals_posix.cc): Ctrl-C, SIGTERM and SIGHUP set one
// flag instead of ending the process, which every program looks at where
// stopping leaves nothing behind. One ignored by whoever started the program
// stays ignored (nohup). The console catches them its own way
// (hostCatchSignals, below); the helper programs with hostCatchBreaks, after
// which a broken pipe on standard output no longer ends the program either,
// nor a write past the file size limit (it fails as on a full disk).
void hostCatchBreaks();
bool hostBreakRequested();
// Sets the flag: async-signal-safe, for the console's handler.
void hostNoteBreak();

// Time stamps: the time as a ZIP (DOS) stamp in local time, date in the high
// half, time in the low half, seconds cut down to even; 1980 and 2107 bound
// it.
std::uint32_t dosTimeOf(long long unixSeconds);
// The seconds since the epoch of a ZIP (DOS) stamp, read as local time.
long long hostUnixTimeOfDos(std::uint32_t dosTime);
// The local time zone settled once for the run (the same zone as before).
void settleTimeZone();
// The clock: seconds since the epoch.
long long hostClockNow();
// A time as the local calendar and clock show it, and its distance from UTC.
struct HostLocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long utcOffsetSeconds = 0;
};
HostLocalTime hostLocalTimeOf(long long unixSeconds);

// The terminal, the console's signals and pauses (console_posix.cc).
bool hostOutputIsTerminal();
bool hostInputIsTerminal();
// The size of the terminal on standard output; false when it gives none.
bool hostTerminalSize(int& columns, int& rows);
// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its
// character set, as the terminal is then set up to show it. The program's
// own locale is left as it is.
bool hostCharsetIsUtf8();
// The console draws frames on the terminal: restoring it also puts back
// normal colours, margins and a visible cursor.
void hostDrawFrames();
// Raw keyboard (no echo, no line editing, signals still on) until restored.
void hostStartRawInput();
void hostRestoreTerminal();
// Opens a file for appending, creating it, kept open by the caller (the
// transcript): 0 with `handle` set, or an error number. A symbolic link at
// `hostPath` is refused, never followed, and so (with 5) is a FIFO or a
// socket, without waiting for a FIFO's reader; a file or a character device
// (/dev/null) opens.
int hostOpenAppend(const std::string& hostPath, int& handle);
// True when `hostPath` itself is a symbolic link (why an open was refused).
bool hostIsLink(const std::string& hostPath);
// One byte of standard input: the byte, -1 at the end of input, -2 when none
// came within `timeoutMs` (a negative timeout waits for ever), -3 when a
// signal interrupted the wait.
int hostReadInput(int timeoutMs);
void hostSleep(int ms);
// Ctrl-C (SIGINT), SIGTERM and SIGHUP set the break (hostBreakRequested)
// instead of ending the process; the console looks at it at its next write
// or key read, and a second Ctrl-C before then ends the program at once.
// One that was ignored when the program started stays ignored (nohup). A
// closed pipe on standard output no longer ends the process: the write
// fails. Ctrl-Z (SIGTSTP) gives the terminal its own modes back before the
// process stops.
void hostCatchSignals();
// True once after the terminal may show something else than was drawn:
// the process was stopped and continued (Ctrl-Z, fg; the raw keyboard is
// back by then) or the terminal was resized.
bool hostMustRedraw();
// Replaces a file's content by host path, creating it (the screen dump):
// 0, or an error number. Refused as hostOpenAppend refuses: a symbolic
// link at `hostPath`, a FIFO or a socket.
int hostReplaceFile(const std::string& hostPath, std::string_view bytes);

// ---------------------------------------------------------------------------
// Replacing a file durably (host_durable_posix.cc): a new version is made in
// a temporary file of its own beside the file, held under an advisory lock
// while its program runs, flushed, and renamed onto the file.

// Creates a new file named `prefix` followed by random letters and digits,
// exclusively (never an existing file or link), with the default permission
// bits, open for reading and writing, and takes the lock of hostTryLock on
// it (unless the file system keeps no locks); the lock lasts while `handle`
// is open, and ends with the process however that ends. The folder is
// walked as every open is. 0 with `madePath` and `handle` set, or an error
// number (3 when the folder is not there).
int hostCreateUniqueLocked(const std::string& prefix, std::string& madePath, int& handle);
// The same in the directory open as `dir` (hostOpenParent's handle), for a
// program that works on its files by their directory: the name is
// `namePrefix` and `length` of `letters` at random, the permission bits
// `mode` (before the umask). 0 with `madeName` and `handle` set; otherwise
// the error number, and errno that of the failing call, for a report in the
// host's own words.
int hostCreateUniqueLockedAt(int dir, const std::string& namePrefix, std::string_view letters,
                             std::size_t length, unsigned mode, std::string& madeName, int& handle);
// A new folder named `prefix` followed by six random letters and digits,
// never an existing name, walked as every open is: 0 with `madePath` set,
// or an error number.
int hostMakeUniqueDir(const std::string& prefix, std::string& madePath);
// Removes `hostPath` when it is a regular file (not a link) that no process
// holds a lock on, so one whose program was killed: true when it was removed.
bool hostRemoveUnlocked(const std::string& hostPath);
// The same for the name `name` in the directory open as `dir`.
bool hostRemoveUnlockedAt(int dir, const std::string& name);
// Gives the open file the permission bits of `fromPath`, and when this
// process runs as root its owner and group as well. Nothing is changed when
// `fromPath` is not a regular file. 0 or an error number.
int hostCopyOwnerAndMode(const std::string& fromPath, int toHandle);
// Flushes an open file's content to the disk (fsync): 0 or an error number.
int hostSyncFile(int handle);
// Flushes a directory, so that a rename in it is on the disk: 0 or an error
// number.
int hostSyncDir(const std::string& hostDir);
