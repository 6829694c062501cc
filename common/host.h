// The host seam: the only procedures that call POSIX. Host paths in; 0 or a
// DOS error number out. Implemented in host_posix.cc (files, processes) and
// console_posix.cc (terminal, keyboard, signals, time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The DOS error number nearest to an errno value.
int dosErrorOf(int hostErrno);

// Files and directories.
struct HostEntry {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;   // after following a link
  bool isLink = false;
  bool isReadOnly = false;  // owner write bit clear
};
HostEntry hostLookUp(const std::string& hostPath);
// The names in a directory, each ended by a NUL, in the order the host gives
// them ("." and ".." left out): 0 or an error number.
int hostListDir(const std::string& hostPath, std::string& names);
int hostMakeDir(const std::string& hostPath);
int hostErase(const std::string& hostPath);  // the link itself, never its target
int hostChangeDir(const std::string& hostPath);
std::string hostWorkingDir();
// Opening: `handle` set on success. Create replaces the file's content and
// never follows a symbolic link at the last name.
int hostOpenRead(const std::string& hostPath, int& handle);
int hostOpenReadWrite(const std::string& hostPath, int& handle);
int hostCreate(const std::string& hostPath, int& handle);
// Creates a file that must not exist yet (nor a link of that name).
int hostCreateNew(const std::string& hostPath, int& handle);
// Reads up to `size` bytes: the count, 0 at the end, or minus the error number.
long hostRead(int handle, void* buffer, long size);
int hostWriteAll(int handle, const void* bytes, long size);
int hostFileSize(int handle, long long& size);
int hostClose(int handle);
// Replaces `to` with `from` in one step.
int hostRename(const std::string& from, const std::string& to);
// A file that hostExit removes on every way out ("" forgets it): a half-made
// file must not outlive an interrupted program.
void hostRemoveOnExit(const std::string& hostPath);
// Removes that file at once; async-signal-safe, for a signal handler that
// ends the program without passing through hostExit.
void hostRemoveOnExitNow();

// Processes: runs `program` with one argument, `tail`, in the current
// working directory, and waits for it. False when it could not be started.
bool hostRun(const std::string& program, const std::string& tail);
// An environment variable, "" when unset.
std::string hostEnv(const char* name);
[[noreturn]] void hostExit(int code);

// The terminal and time (console_posix.cc).
bool hostOutputIsTerminal();
bool hostInputIsTerminal();
// Raw keyboard (no echo, no line editing, signals still on) until restored.
void hostStartRawInput();
void hostRestoreTerminal();
// Opens a file for appending, creating it, kept open by the caller (the
// transcript): 0 with `handle` set, or an error number.
int hostOpenAppend(const std::string& hostPath, int& handle);
// Writes bytes to standard output, all of them.
void hostWriteOutput(std::string_view bytes);
// Writes bytes to standard error.
void hostWriteError(std::string_view bytes);
// One byte of standard input: the byte, -1 at the end of input, -2 when none
// came within `timeoutMs` (a negative timeout waits for ever), -3 when a
// signal interrupted the wait.
int hostReadInput(int timeoutMs);
void hostSleep(int ms);
// Ctrl-C (SIGINT), SIGTERM and SIGHUP set a flag instead of ending the
// process; the console looks at it at its next write or key read.
void hostCatchSignals();
bool hostBreakRequested();
// True once after the terminal may show something else than was drawn:
// the process was stopped and continued (Ctrl-Z, fg; the raw keyboard is
// back by then) or the terminal was resized.
bool hostMustRedraw();
// Appends bytes to a file by host path, creating it (transcript, dump).
void hostAppendFile(const std::string& hostPath, std::string_view bytes);
void hostReplaceFile(const std::string& hostPath, std::string_view bytes);
