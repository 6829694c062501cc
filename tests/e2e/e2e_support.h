// Running the built programs over temporary folders, and reading back what
// they leave: exit code, standard output, screen dump, transcript, files.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A temporary folder, removed with everything in it at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // A path inside the folder (made with its parents when `makeDirs`).
  std::string path(const std::string& relative = "") const;
  std::string root;
};

// Host file helpers.
void writeFile(const std::string& hostPath, const std::string& bytes);
std::string readFile(const std::string& hostPath);  // "" when missing
bool fileExists(const std::string& hostPath);
void makeDirs(const std::string& hostPath);
void makeReadOnly(const std::string& hostPath);
// Lines of a CR LF file, without their line ends.
std::vector<std::string> crlfLines(const std::string& bytes);
// The lines, each ended by CR LF: the bytes of a DOS text file.
std::string crlf(const std::vector<std::string>& lines);
// A shell script at `hostPath` ("#!/bin/sh", then `body`), made executable.
void writeScript(const std::string& hostPath, const std::string& body);
// Sets a file's modification (and access) time, to the nanosecond.
void setMtime(const std::string& hostPath, long long seconds, long nanoseconds = 0);

// `text` as one word of a shell command line, whatever it holds (quotes,
// blanks, `$`).
std::string shellQuote(const std::string& text);
// What a shell command prints on standard output; its wait status in
// `status` when given (-1 when it could not start).
std::string shellOutput(const std::string& command, int* status = nullptr);

// An archive as Info-ZIP's unzip reads it: the entry names in the order of
// the central directory, the same sorted, whether `unzip -t` passes it, and
// one entry's bytes.
std::vector<std::string> zipEntryOrder(const std::string& hostPath);
std::vector<std::string> zipMembers(const std::string& hostPath);
bool zipTestsClean(const std::string& hostPath);
std::string zipEntryBytes(const std::string& hostPath, const std::string& name);

std::string binPath(const std::string& program);  // build/bin/<program>
std::string sourcePath(const std::string& relative);

// One run of a program.
struct RunResult {
  int exitCode = -1;      // 128 + signal when killed by a signal
  std::string output;     // standard output
  std::string errors;     // standard error
  std::string dump;       // KESTREL_SCREEN_DUMP
  std::string transcript; // KESTREL_TRANSCRIPT
  // inTerminal: the terminal's modes before the program started and after it
  // ended (in the form `stty -g` prints), and whether it ever left them.
  std::string terminalModesBefore, terminalModesAfter;
  bool sawRawMode = false;
};

// What a test sees of a program while it runs (RunOptions::whileRunning).
struct RunningProgram {
  int pid = 0;
  std::string transcriptPath;
  int terminal = -1;  // inTerminal: the terminal's master side, where keys are typed
  bool transcriptHas(const std::string& needle) const;
};

struct RunOptions {
  std::string program;              // a name in build/bin, or an absolute path
  std::vector<std::string> args;
  std::string workDir;              // host working directory
  std::string drives;               // KESTREL_DRIVES
  std::string input;                // standard input bytes (a pipe, then closed)
  std::vector<std::string> env;     // extra NAME=VALUE; "NAME=" alone unsets
  bool withComspec = true;          // COMSPEC=build/bin/doscmd, PATH has build/bin
  bool fast = true;                 // KESTREL_FAST=1
  int timeoutSeconds = 60;
  // Faults part way through a run; all off unless a test asks.
  // The program leads a process group of its own, so that kill(-pid, ...)
  // reaches its children too, as a terminal's Ctrl-C does.
  bool ownProcessGroup = false;
  // Standard input stays open, with nothing more in it, until the program ends.
  bool holdInputOpen = false;
  // Standard input, output and error are one pseudo-terminal of 80 x 25 whose
  // session the program leads; `input` is typed once the program has taken
  // the terminal out of its line mode.
  bool inTerminal = false;
  // RLIMIT_FSIZE in bytes (0: none), with SIGXFSZ ignored, so that a write
  // past it fails with EFBIG as on a full disk.
  long long fileSizeLimit = 0;
  // RLIMIT_NOFILE, the most handles the program may hold at once (0: as
  // the tests run).
  long long openFilesLimit = 0;
  // Called about every 10 ms while the program runs.
  std::function<void(const RunningProgram&)> whileRunning;
  // The program runs as an unprivileged user: as root, it is dropped to
  // nobody (setpriv), from copies of the built programs in a 0755 folder
  // (nobody cannot reach a checkout under a 0700 home), which COMSPEC and
  // PATH then name too; as any other user, it runs as that user. The test
  // opens its own folders to that user (openToUnprivileged).
  bool asUnprivileged = false;
};

// Why a test that needs an unprivileged run next to a privileged owner
// (files of root's in the way) cannot be made here: "" when it can (the
// tests run as root and setpriv is there), else the reason to skip with.
std::string whyNoUnprivilegedUser();
// Why a test that mounts a small file system of its own (a tmpfs in a
// private mount namespace, `unshare -rm`) cannot be made here: "" when it
// can.
std::string whyNoPrivateMount();
// The user asUnprivileged runs as: its uid and gid.
int unprivilegedUid();
int unprivilegedGid();
// Lets the unprivileged user into `hostDir` and every folder above it up to
// the temporary folder's root (mode 0755 on each), and with `isWritable`
// gives it `hostDir` and everything inside.
void openToUnprivileged(const TempDir& tmp, const std::string& hostDir, bool isWritable);

// Runs the program with a clean environment (PATH, HOME, and the settings
// above), writing the dump and the transcript to temporary files.
RunResult runProgram(const RunOptions& options);
// pkzip run by itself (no COMSPEC), with `args`, in `workDir`, over `drives`.
RunOptions pkzipOptions(const std::string& drives, std::vector<std::string> args, const std::string& workDir);

// The archiver tests' drives in a temporary folder: C holds the board (with
// an empty C:\BBS made), B the backups.
struct ArchiveBoard {
  TempDir dir;
  std::string c = dir.path("c");
  std::string b = dir.path("b");
  std::string drives = "C=" + c + ";B=" + b;
  ArchiveBoard();
};
// A folder's names, sorted.
std::vector<std::string> folderNames(const std::string& hostDir);
bool contains(const std::string& text, const std::string& part);
// Bytes for a test file, the same for the same seed: listing-like text
// (kind 0), random bytes that do not compress (1), or both in turns of
// `run` bytes (2).
std::string boardBytes(std::size_t size, int kind, unsigned seed, std::size_t run = 100000);

// The screen dump split up: 25 rows of text (UTF-8), 25 rows of attributes
// (80 pairs of hex digits each), the cursor.
struct Dump {
  std::vector<std::string> rows;   // UTF-8, 80 characters each
  std::vector<std::string> attrs;  // 160 hex digits each
  int cursorColumn = 0, cursorRow = 0;
};
Dump parseDump(const std::string& dumpText);
// Row `row` (1-based) of the dump as text; the attribute byte of one cell.
std::string dumpRow(const Dump& dump, int row);
int dumpAttr(const Dump& dump, int column, int row);
// `text` padded with spaces to 80 screen columns (UTF-8 characters), as a
// dump row shows it.
std::string screenLine(const std::string& text);

// One transcript event, read: its kind ("text", "eol", "exec", ...) and the
// fields any kind carries; a field the event lacks is "" or -1.
struct TranscriptEvent {
  std::string kind;
  std::string text;  // "s": what a text or line event shows
  std::string tail, cwd;  // exec
  int fg = -1, bg = -1;
  bool isBlinking = false;
  int code = -1;  // key, error, exit
  int ms = -1;    // pause
  int x1 = -1, y1 = -1, x2 = -1, y2 = -1;  // window
};
// Every event of the transcript, in order: the one reader the short forms
// of the tests are made from.
std::vector<TranscriptEvent> readTranscript(const std::string& transcript);

// The transcript as lines of JSON.
std::vector<std::string> transcriptEvents(const std::string& transcript);
// Every event whose "e" is `kind`, in order.
std::vector<std::string> eventsOf(const std::string& transcript, const std::string& kind);
// The string field `field` of one JSON event line, unescaped ("" when absent).
std::string jsonField(const std::string& event, const std::string& field);
int jsonInt(const std::string& event, const std::string& field);
