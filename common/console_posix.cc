// The terminal, the keyboard bytes, signals and time: the host side of the
// console.
#include "host.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "dos_error.h"

static volatile sig_atomic_t isRaw = 0;
static volatile sig_atomic_t mustRedraw = 0;
static volatile sig_atomic_t drawsFrames = 0;
static termios savedModes;
static termios rawModes;

// What a terminal needs back when a frame was cut short: normal colours,
// automatic margins, a visible cursor.
static const char terminalReset[] = "\x1b[0m\x1b[?7h\x1b[?25h";

bool hostOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool hostInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool hostTerminalSize(int& columns, int& rows) {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

static bool namesUtf8(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

bool hostCharsetIsUtf8() {
  // Asked of a locale of its own: the program's stays "C", so that nothing
  // else it does (upper-casing, messages) follows the user's settings.
  locale_t user = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (user != locale_t(0)) {
    bool isUtf8 = namesUtf8(nl_langinfo_l(CODESET, user));
    freelocale(user);
    return isUtf8;
  }
  // A locale that is named but not installed here: its name still says
  // what the terminal was set up for.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* name = getenv(variable); name != nullptr && name[0] != '\0') return namesUtf8(name);
  return false;
}

void hostDrawFrames() { drawsFrames = 1; }

static void writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    bytes += n;
    size -= size_t(n);
  }
}

// Only async-signal-safe calls: it also runs inside the signal handlers.
static void restoreModes() {
  if (isRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    isRaw = 0;
  }
  if (drawsFrames) writeAll(STDOUT_FILENO, terminalReset, sizeof terminalReset - 1);
}

static void restoreAtExit() { restoreModes(); }

void hostStartRawInput() {
  if (tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
  termios raw = savedModes;
  // Signals stay on, so Ctrl-C still reaches a child program as a signal.
  raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
  raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  rawModes = raw;
  isRaw = 1;
  static bool isRegistered = false;
  if (!isRegistered) atexit(restoreAtExit);
  isRegistered = true;
}

void hostRestoreTerminal() { restoreModes(); }

// The transcript and the screen dump are named by whoever starts the
// program, often in a shared folder such as /tmp: a link planted there must
// not make the program write into some other file.
// A FIFO is never written: one planted there has no reader, and an open
// that waited for one would never end, whatever signal came (nor would a
// write that waited for a reader who never reads). A file or a character
// device (/dev/null) is written.
static int openSettingFile(const std::string& hostPath, int flags, mode_t mode, int& handle) {
  int fd = open(hostPath.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return hostErrorOf(errno);
  struct stat status;
  if (fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISCHR(status.st_mode))) {
    close(fd);
    return errorAccessDenied;
  }
  int state = fcntl(fd, F_GETFL);
  if (state >= 0) fcntl(fd, F_SETFL, state & ~O_NONBLOCK);
  handle = fd;
  return 0;
}

int hostOpenAppend(const std::string& hostPath, int& handle) {
  return openSettingFile(hostPath, O_WRONLY | O_CREAT | O_APPEND, 0644, handle);
}

int hostReplaceFile(const std::string& hostPath, std::string_view bytes) {
  int fd = -1;
  if (int error = openSettingFile(hostPath, O_WRONLY | O_CREAT, 0666, fd); error != 0) return error;
  // Emptied only once it is known to be no FIFO (a device has nothing to
  // empty).
  int error = 0;
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0)
    error = hostErrorOf(errno);
  if (error == 0) error = hostWriteAll(fd, bytes.data(), long(bytes.size()));
  close(fd);
  return error;
}

bool hostIsLink(const std::string& hostPath) {
  struct stat status;
  return lstat(hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Waits for standard input or a timeout with the break signals blocked
// except inside ppoll, so a signal that arrives just before the wait still
// ends it: -1 timeout, -3 signal, else 1 when input is ready.
static int waitWithSignals(pollfd* fds, nfds_t count, int timeoutMs) {
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  int result;
  if (hostBreakRequested()) {
    result = -3;
  } else {
    timespec limit = {timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L};
    int n = ppoll(fds, count, timeoutMs < 0 ? nullptr : &limit, &old);
    result = n < 0 ? (errno == EINTR ? -3 : -1) : n == 0 ? -2 : 1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

int hostReadInput(int timeoutMs) {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  int ready = waitWithSignals(&input, 1, timeoutMs);
  if (ready == -3 || ready == -2) return ready;
  if (ready == -1) return -1;
  // One byte per call: a child program shares standard input and must find
  // whatever the console has not taken.
  unsigned char byte;
  ssize_t n = read(STDIN_FILENO, &byte, 1);
  if (n == 1) return byte;
  if (n < 0 && errno == EINTR) return -3;
  return -1;
}

static long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void hostSleep(int ms) {
  long long end = nowMs() + ms;
  for (;;) {
    long long left = end - nowMs();
    if (left <= 0) return;
    // A break or termination request cuts the pause short.
    if (waitWithSignals(nullptr, 0, int(left)) == -3 && hostBreakRequested()) return;
  }
}

static void onBreak(int signalNumber) {
  // A second Ctrl-C while the first is still waiting for the program to
  // notice it: the program is stuck, so leave now with the terminal sane.
  if (signalNumber == SIGINT && hostBreakRequested()) {
    // It may come just as the first one is being acted on, before hostExit
    // has removed a half-made file.
    hostRemoveOnExitNow();
    hostKillRunningChildNow();
    restoreModes();
    _exit(255);
  }
  hostNoteBreak();
}

// Stopped with Ctrl-Z and continued with fg: the shell has had the terminal
// in its own modes and drawn on it meanwhile.
static void onContinue(int) {
  if (isRaw) tcsetattr(STDIN_FILENO, TCSANOW, &rawModes);
  mustRedraw = 1;
}

// Below the screen, so that what the shell writes while the program is
// stopped does not land in the middle of it.
static const char stopReset[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n";

static struct sigaction stopAction;

// Ctrl-Z: the shell gets its terminal back as it left it (a shell such as
// dash sets no modes of its own, and would take its commands unechoed),
// then the program stops as it would have without the handler, so that
// the shell sees a stop by SIGTSTP. SIGCONT's handler puts the raw keyboard
// back and asks for the redraw.
static void onStop(int) {
  int savedErrno = errno;
  if (isRaw) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  if (drawsFrames) writeAll(STDOUT_FILENO, stopReset, sizeof stopReset - 1);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  // Blocked while this handler runs: unblocking it stops the process here,
  // until SIGCONT.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &stopAction, nullptr);
  errno = savedErrno;
}

// A resized terminal may have moved or cut what it showed.
static void onResize(int) { mustRedraw = 1; }

bool hostMustRedraw() {
  bool must = mustRedraw != 0;
  mustRedraw = 0;
  return must;
}

static void onFatal(int signalNumber) {
  restoreModes();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// A closed pipe on standard output: the write fails with EPIPE and is
// dropped. A handler rather than SIG_IGN, so that the programs the runner
// starts get the signal's normal meaning back at exec.
static void onBrokenPipe(int) {}

static bool isIgnored(int signalNumber) {
  struct sigaction previous;
  return sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
}

void hostCatchSignals() {
  struct sigaction action = {};
  action.sa_handler = onBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // One ignored by whoever started the program (nohup, a background job)
  // stays ignored: a hang-up under nohup must not end the night's run.
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    if (!isIgnored(signalNumber)) sigaction(signalNumber, &action, nullptr);
  if (!isIgnored(SIGPIPE)) {
    struct sigaction pipeAction = {};
    pipeAction.sa_handler = onBrokenPipe;
    sigemptyset(&pipeAction.sa_mask);
    pipeAction.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &pipeAction, nullptr);
  }
  struct sigaction resume = {};
  resume.sa_handler = onContinue;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &resume, nullptr);
  resume.sa_handler = onResize;
  sigaction(SIGWINCH, &resume, nullptr);
  // Ignored by whoever started the program (a shell without job control),
  // Ctrl-Z stops nothing, and stays so.
  stopAction.sa_handler = onStop;
  sigemptyset(&stopAction.sa_mask);
  stopAction.sa_flags = SA_RESTART;
  if (!isIgnored(SIGTSTP)) sigaction(SIGTSTP, &stopAction, nullptr);
  // The fatal signals only matter when there is a terminal to put back (and
  // left alone otherwise, for the sanitizers' own reports).
  if (isatty(STDIN_FILENO) == 1 || isatty(STDOUT_FILENO) == 1) {
    struct sigaction fatal = {};
    fatal.sa_handler = onFatal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND;
    for (int signalNumber : {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
      sigaction(signalNumber, &fatal, nullptr);
  }
}
