/*
 * Runs a program in a child process under a controlled environment, collects what it leaves
 * behind, and takes those results apart. runProgram forks with three pipes or hands over to
 * runInTerminal for a pseudo-terminal; both children end in execChild, and both parents poll until
 * the program is done or a deadline passes, then reap it. Parent and child share a scratch TempDir
 * whose dump and transcript paths execChild puts in the environment, so the parent reads those
 * files after the wait and before the folder goes away on return. The unzip helpers and the mount
 * probe are themselves runs through runProgram, while the dump and JSON readers work on the plain
 * strings of a RunResult.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kestrel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer ended
  // by a NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) abort();
  root = buffer.data();
}

TempDir::~TempDir() {
  // Read-only files and folders must not keep the tree alive.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // chmod follows links, so a link is skipped; otherwise the mode of its target, perhaps outside
    // the tree, would change. The iterator yields a folder before the increment descends into it,
    // so a folder without read permission is opened up in time to be walked.
    if (!it->is_symlink()) chmod(it->path().c_str(), 0755);
  }
  chmod(root.c_str(), 0755);
  fs::remove_all(root, ignored);
}

std::string TempDir::path(const std::string& relative) const {
  return relative.empty() ? root : root + "/" + relative;
}

void writeFile(const std::string& hostPath, const std::string& bytes) {
  fs::path p(hostPath);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A missing file and an empty one both give "", so a caller that must tell them apart needs
// fileExists.
std::string readFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& hostPath) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(hostPath.c_str(), &st) == 0;
}

void makeDirs(const std::string& hostPath) { fs::create_directories(hostPath); }

void makeReadOnly(const std::string& hostPath) { chmod(hostPath.c_str(), 0444); }

// A final CR LF adds no empty line, but an empty line before it is kept: "a\r\n" gives {"a"},
// "a\r\n\r\n" gives {"a", ""}. Text after the last CR LF becomes a line too, and a lone CR or LF
// stays inside its line.
std::vector<std::string> crlfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

void setMtime(const std::string& hostPath, long long seconds, long nanoseconds) {
  // The first entry is the access time, the second the modification time.
  timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
  utimensat(AT_FDCWD, hostPath.c_str(), times, 0);
}

void writeScript(const std::string& hostPath, const std::string& body) {
  writeFile(hostPath, "#!/bin/sh\n" + body);
  chmod(hostPath.c_str(), 0755);
}

std::string shellQuote(const std::string& text) {
  // Inside single quotes only the quote itself is special: end the quoted
  // part, give the quote escaped, open again.
  std::string quoted = "'";
  for (char c : text) {
    // For example, it's becomes 'it'\''s', which the shell joins back into one word.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

std::string shellOutput(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // The pipe is read to its end before pclose, so the command can't stall on a full pipe or be cut
  // off while writing. The result is the raw wait status, not the exit code: use WIFEXITED and
  // WEXITSTATUS on it.
  int result = pclose(p);
  if (status != nullptr) *status = result;
  return out;
}

static RunResult unzip(const std::vector<std::string>& args) {
  RunOptions o;
  o.program = "/usr/bin/unzip";
  o.args = args;
  o.withComspec = false;
  return runProgram(o);
}

// Splits unzip's one-name-per-line listing by hand, dropping CRs and blank lines. A name counts
// only once its LF has been seen, so a last line cut short is left out.
std::vector<std::string> zipEntryOrder(const std::string& hostPath) {
  std::string out = unzip({"-Z1", hostPath}).output;
  std::vector<std::string> names;
  std::string line;
  for (char ch : out) {
    if (ch == '\n') {
      if (!line.empty()) names.push_back(line);
      line.clear();
    } else if (ch != '\r') {
      line += ch;
    }
  }
  return names;
}

std::vector<std::string> zipMembers(const std::string& hostPath) {
  std::vector<std::string> names = zipEntryOrder(hostPath);
  std::sort(names.begin(), names.end());
  return names;
}

// unzip also exits with a nonzero code for mere warnings, so an archive that is readable but draws
// a warning gives false.
bool zipTestsClean(const std::string& hostPath) { return unzip({"-tq", hostPath}).exitCode == 0; }

// unzip takes the name as a wildcard pattern, so one that holds * or [ may select other entries
// than the one spelled.
std::string zipEntryBytes(const std::string& hostPath, const std::string& name) {
  return unzip({"-p", hostPath, name}).output;
}

std::string binPath(const std::string& program) {
  return std::string(KESTREL_BIN_DIR) + "/" + program;
}

std::string sourcePath(const std::string& relative) {
  return std::string(KESTREL_SOURCE_DIR) + "/" + relative;
}

// "A=b" sets A to b, while "A=" and a bare "A" both remove A. A variable therefore can't be set to
// an empty value this way.
static void setOrUnset(const std::string& assignment) {
  std::size_t eq = assignment.find('=');
  std::string name = assignment.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : assignment.substr(eq + 1);
  if (eq == std::string::npos || (value.empty() && assignment.back() == '='))
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), value.c_str(), 1);
}

// Takes what is there without waiting: a grandchild that outlives a killed
// program may still hold the pipe open.
static void drain(int fd, std::string& into) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, std::size_t(n));
      continue;
    }
    // An interrupted read is tried again. End of file (0) and an empty pipe (EAGAIN, because of
    // the flag set above) both end the loop, with what was read so far kept.
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Reads the file afresh on each call, so a whileRunning callback can ask repeatedly as the
// transcript grows. Before the program has created the file, the text searched is "".
bool RunningProgram::transcriptHas(const std::string& needle) const {
  return readFile(transcriptPath).find(needle) != std::string::npos;
}

static std::string programPath(const RunOptions& options) {
  return options.program.find('/') == std::string::npos ? binPath(options.program) : options.program;
}

static bool isRoot() { return geteuid() == 0; }

std::string whyNoPrivateMount() {
  // The probe runs once per test process and its answer is kept, since each try costs a process
  // and a mount. The folder is passed as $1 rather than pasted into the script, so its path needs
  // no quoting; the word "sh" before it fills $0. The mount vanishes with its namespace, which
  // leaves the probe folder free to be removed.
  static std::string reason = [] {
    if (!fileExists("/usr/bin/unshare")) return std::string("no /usr/bin/unshare");
    TempDir probe;
    makeDirs(probe.path("m"));
    RunOptions o;
    o.program = "/usr/bin/unshare";
    o.args = {"-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=64k kestrel-probe \"$1\"", "sh", probe.path("m")};
    o.withComspec = false;
    RunResult r = runProgram(o);
    return r.exitCode == 0 ? std::string() : "a tmpfs cannot be mounted in a private namespace here: " + r.errors;
  }();
  return reason;
}

std::string whyNoUnprivilegedUser() {
  if (!isRoot()) return "the tests do not run as root: no other user's files can be made";
  if (access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is not installed (util-linux)";
  if (getpwnam("nobody") == nullptr) return "there is no user nobody";
  return "";
}

int unprivilegedUid() {
  if (!isRoot()) return int(geteuid());
  const passwd* user = getpwnam("nobody");
  return user != nullptr ? int(user->pw_uid) : 65534;
}

int unprivilegedGid() {
  if (!isRoot()) return int(getegid());
  const passwd* user = getpwnam("nobody");
  return user != nullptr ? int(user->pw_gid) : 65534;
}

void openToUnprivileged(const TempDir& tmp, const std::string& hostDir, bool isWritable) {
  for (fs::path at = hostDir; !at.empty(); at = at.parent_path()) {
    chmod(at.c_str(), 0755);
    // The climb opens hostDir first and the temporary root last: for root /t/x and hostDir
    // /t/x/a/b it changes b, a and x, then stops. hostDir must be the root or lie inside it,
    // spelled with the same prefix; otherwise the climb goes on up to "/", whose parent is itself.
    if (at.string() == tmp.root || at == at.parent_path()) break;
  }
  if (!isWritable || !isRoot()) return;
  if (chown(hostDir.c_str(), uid_t(unprivilegedUid()), gid_t(unprivilegedGid())) != 0) abort();
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(hostDir, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (lchown(it->path().c_str(), uid_t(unprivilegedUid()), gid_t(unprivilegedGid())) != 0) abort();
}

// The built programs copied once into a folder of the test process's own
// that any user may enter and run from; pkzip is doscmd's image under its
// other name there too.
static const std::string& unprivilegedBinDir() {
  static TempDir* copies = [] {
    TempDir* dir = new TempDir();
    chmod(dir->root.c_str(), 0755);
    for (const char* program : {"kestrel", "kestrel-config", "doscmd"}) {
      fs::copy_file(binPath(program), dir->path(program), fs::copy_options::overwrite_existing);
      chmod(dir->path(program).c_str(), 0755);
    }
    // A hard link is a second name for the same file, so the mode set on doscmd above holds for
    // pkzip as well.
    if (link(dir->path("doscmd").c_str(), dir->path("pkzip").c_str()) != 0) abort();
    return dir;
  }();
  return copies->root;
}

// The child's side: a clean environment with the settings of `options`, then
// the program. Never returns.
[[noreturn]] static void execChild(const RunOptions& options, const TempDir& scratch) {
  std::string program = programPath(options);
  bool drops = options.asUnprivileged && isRoot();
  std::string binDir = drops ? unprivilegedBinDir() : std::string(KESTREL_BIN_DIR);
  // Only a program under the build folder is redirected to the copies: the prefix is swapped and
  // the rest, slash included, is kept. A path elsewhere, such as /usr/bin/unshare, stays as it is.
  if (drops && program.rfind(std::string(KESTREL_BIN_DIR) + "/", 0) == 0)
    program = binDir + program.substr(std::string(KESTREL_BIN_DIR).size());
  signal(SIGPIPE, SIG_DFL);  // the harness ignores it; the program must not inherit that
  clearenv();
  setenv("PATH", (binDir + ":/usr/bin:/bin").c_str(), 1);
  setenv("HOME", scratch.root.c_str(), 1);
  setenv("LANG", "C.UTF-8", 1);
  // A terminal that moves its cursor, as a pseudo-terminal's is; a test of
  // another kind sets or unsets it.
  setenv("TERM", "xterm", 1);
  if (!options.drives.empty()) setenv("KESTREL_DRIVES", options.drives.c_str(), 1);
  if (options.fast) setenv("KESTREL_FAST", "1", 1);
  setenv("KESTREL_SCREEN_DUMP", scratch.path("screen.dump").c_str(), 1);
  setenv("KESTREL_TRANSCRIPT", scratch.path("transcript.jsonl").c_str(), 1);
  if (options.withComspec) setenv("COMSPEC", (binDir + "/doscmd").c_str(), 1);
  // The test's own settings come last, so they can replace or remove the defaults above: "TERM="
  // runs the program with no TERM at all.
  for (const std::string& e : options.env) setOrUnset(e);
  if (options.fileSizeLimit > 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
    // Limits and ignored signals survive execv, and being set in the child they leave the test
    // process untouched. The exit codes tell where the start failed: 122 for a limit, 121 for the
    // working folder, 127 for the exec itself.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
  }
  if (options.openFilesLimit > 0) {
    rlimit limit = {rlim_t(options.openFilesLimit), rlim_t(options.openFilesLimit)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(122);
  }
  if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(121);
  std::vector<std::string> words;
  if (drops) {
    // The dump and transcript go where nobody may write them.
    chmod(scratch.root.c_str(), 0777);
    // setpriv changes the user and then execs the program in the same process, so the pid the
    // parent kills and waits for remains the program's. The limits and the working folder are
    // already settled by then, while the child was still root.
    words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(unprivilegedUid()),
             "--regid=" + std::to_string(unprivilegedGid()), "--clear-groups"};
  }
  words.push_back(program);
  for (const std::string& a : options.args) words.push_back(a);
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change between here and execv.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // _exit skips destructors and stdio flushing: the forked copy of scratch must not delete the
  // folder the parent still reads, nor may output buffered by the parent be written twice.
  _exit(127);
}

// The members are initialised in the order they are declared, so dir, c and b hold real paths
// before this body runs. Making BBS also makes c, its parent.
ArchiveBoard::ArchiveBoard() {
  makeDirs(c + "/BBS");
  makeDirs(b);
}

std::vector<std::string> folderNames(const std::string& hostDir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(hostDir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string boardBytes(std::size_t size, int kind, unsigned seed, std::size_t run) {
  std::mt19937 random(seed);
  std::string s;
  s.reserve(size + 64);
  while (s.size() < size) {
    // Kind 2 picks by the block in which the next byte falls: with run 100000, offsets 0 to 99999
    // start as text and 100000 to 199999 are random. A text line is added whole, so it may reach a
    // little way into a random block, and the final resize cuts the last one to size. run must not
    // be 0 for kind 2.
    bool isRandom = kind == 1 || (kind == 2 && (s.size() / run) % 2 == 1);
    if (isRandom)
      s += char(random());
    else
      s += "FILE" + std::to_string(random() % 100000) + ".ZIP  " + std::to_string(random() % 999999) +
           "  a file on the board\r\n";
  }
  s.resize(size);
  return s;
}

static RunResult runInTerminal(const RunOptions& options);

RunOptions pkzipOptions(const std::string& drives, std::vector<std::string> args, const std::string& workDir) {
  RunOptions o;
  o.program = "pkzip";
  o.args = std::move(args);
  o.workDir = workDir;
  o.drives = drives;
  o.withComspec = false;
  return o;
}

RunResult runProgram(const RunOptions& options) {
  if (options.inTerminal) return runInTerminal(options);
  TempDir scratch;
  std::string dumpPath = scratch.path("screen.dump");
  std::string transcriptPath = scratch.path("transcript.jsonl");
  RunningProgram running;
  running.transcriptPath = transcriptPath;

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) abort();

  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The program must not keep a copy of its own input's write end, or it would never see the end
    // of that input.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (options.ownProcessGroup) setpgid(0, 0);
    execChild(options, scratch);
  }
  // Both sides make this call because either may run first. The parent's fails once the child has
  // called exec, but by then the child's own call has done the work.
  if (options.ownProcessGroup) setpgid(pid, pid);  // settled before any signal is sent
  close(inPipe[0]);
  // With the parent's copies of the write ends closed, a read returns 0 once the program and its
  // children have let go of theirs.
  close(outPipe[1]);
  close(errPipe[1]);

  // Feed the input, then close it, while collecting both outputs.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  std::size_t written = 0;
  int inFd = inPipe[1];
  int heldFd = -1;  // holdInputOpen: the input, all written, kept open
  if (options.input.empty()) {
    if (options.holdInputOpen) heldFd = inFd; else close(inFd);
    inFd = -1;
  }
  running.pid = int(pid);
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  while (outOpen || errOpen) {
    pollfd fds[3];
    int count = 0;
    if (outOpen) fds[count++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[count++] = {errPipe[0], POLLIN, 0};
    if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
    // The short timeout gives whileRunning its pace. Without a callback, 200 ms is enough, as it
    // only bounds how late a passed deadline is noticed.
    int ready = poll(fds, nfds_t(count), options.whileRunning ? 10 : 200);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(options.ownProcessGroup ? -pid : pid, SIGKILL);
      break;
    }
    if (options.whileRunning) options.whileRunning(running);
    if (ready <= 0) continue;
    for (int i = 0; i < count; ++i) {
      // revents also carries POLLHUP and POLLERR, which poll reports unasked, so a closed pipe
      // gets through to the read or write below and is retired there.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += std::size_t(n);
        if (n < 0 || written == options.input.size()) {
          // The input is held open only after all of it was written; a failed write closes it even
          // with holdInputOpen.
          if (n >= 0 && options.holdInputOpen) heldFd = inFd; else close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      std::string& into = fds[i].fd == outPipe[0] ? result.output : result.errors;
      if (n > 0) {
        into.append(buffer, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        if (fds[i].fd == outPipe[0]) outOpen = false; else errOpen = false;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  // Held input is released before the wait below, so a program that closed its outputs but still
  // reads gets its end of input and can finish.
  if (heldFd >= 0) close(heldFd);
  if (outOpen) drain(outPipe[0], result.output);
  close(outPipe[0]);
  close(errPipe[0]);
  // Both outputs can close before the program ends (it closed them itself):
  // the deadline still holds for the wait.
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(options.ownProcessGroup ? -pid : pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(2000);
  }
  // A plain exit with 3 gives 3; a kill by SIGKILL, signal 9, as at the deadline, gives 128 + 9 =
  // 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.dump = readFile(dumpPath);
  result.transcript = readFile(transcriptPath);
  return result;
}

// The modes of a terminal in the form `stty -g` prints them.
static std::string modesOf(int terminal) {
  termios t;
  if (tcgetattr(terminal, &t) != 0) return "";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%x:%x:%x:%x", unsigned(t.c_iflag), unsigned(t.c_oflag),
                unsigned(t.c_cflag), unsigned(t.c_lflag));
  std::string modes = buffer;
  for (cc_t c : t.c_cc) {
    std::snprintf(buffer, sizeof buffer, ":%x", unsigned(c));
    modes += buffer;
  }
  return modes;
}

static RunResult runInTerminal(const RunOptions& options) {
  TempDir scratch;
  RunningProgram running;
  running.transcriptPath = scratch.path("transcript.jsonl");
  int master = -1, slave = -1;
  winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) abort();
  RunResult result;
  // Taken before the fork, so nothing the program does can be in it.
  result.terminalModesBefore = modesOf(slave);

  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own with the terminal as its controlling terminal,
    // so that a typed Ctrl-C reaches its foreground group.
    setsid();
    // Only a session leader without a terminal can take one, so setsid has to come first. Exit
    // code 123 marks a failure here.
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(123);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (slave > 2) close(slave);
    execChild(options, scratch);
  }
  // The slave stays open here, so the master never reports an end and the
  // modes can be read after the program has gone.
  running.pid = int(pid);
  running.terminal = master;
  // Without this, drainMaster would block as soon as the terminal had nothing more to give, and
  // neither the deadline nor the end of the program would be noticed.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  bool typed = options.input.empty();
  int status = 0;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  auto drainMaster = [&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) result.output.append(buffer, std::size_t(n));
  };
  while (!ended) {
    pollfd fd = {master, POLLIN, 0};
    poll(&fd, 1, 10);
    drainMaster();
    termios now;
    // The modes belong to the terminal, so the parent's slave handle shows what the program set.
    // They are sampled about every 10 ms: a shorter stay outside line mode can be missed, and
    // input for a program that never leaves line mode is never typed.
    if (tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) == 0) {
      result.sawRawMode = true;
      if (!typed) {
        // Typed in one go once the program reads keys, not lines.
        std::size_t at = 0;
        while (at < options.input.size()) {
          ssize_t n = write(master, options.input.data() + at, options.input.size() - at);
          if (n > 0) at += std::size_t(n);
          else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
        typed = true;
      }
    }
    if (options.whileRunning) options.whileRunning(running);
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) ended = true;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      // setsid made the child's pid its group number too, so the negative pid reaches the children
      // that stayed in its group, without ownProcessGroup.
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended = true;
    }
  }
  // The program may have written between the last drain and its end; that rest is still in the
  // terminal and is picked up here.
  drainMaster();
  result.terminalModesAfter = modesOf(slave);
  close(master);
  close(slave);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.dump = readFile(scratch.path("screen.dump"));
  result.transcript = readFile(running.transcriptPath);
  return result;
}

// Lines before "--" are text rows and lines after it attributes. The cursor line is recognised
// first, so it may stand in either part. Empty text gives no rows and a cursor of 0, 0.
Dump parseDump(const std::string& dumpText) {
  Dump dump;
  std::istringstream in(dumpText);
  std::string line;
  bool inAttrs = false;
  while (std::getline(in, line)) {
    if (line == "--") {
      inAttrs = true;
    } else if (line.rfind("cursor ", 0) == 0) {
      std::sscanf(line.c_str(), "cursor %d %d", &dump.cursorColumn, &dump.cursorRow);
    } else if (inAttrs) {
      dump.attrs.push_back(line);
    } else {
      dump.rows.push_back(line);
    }
  }
  return dump;
}

std::string dumpRow(const Dump& dump, int row) {
  if (row < 1 || row > int(dump.rows.size())) return "";
  return dump.rows[std::size_t(row - 1)];
}

int dumpAttr(const Dump& dump, int column, int row) {
  if (row < 1 || row > int(dump.attrs.size())) return -1;
  const std::string& a = dump.attrs[std::size_t(row - 1)];
  // Each cell has two hex digits: column 3 starts at offset 4, and "1F" there gives 31. Column 80
  // starts at 158 and just fits a row of 160 digits; column 81 gives -1. Columns count from 1.
  std::size_t at = std::size_t(column - 1) * 2;
  if (at + 2 > a.size()) return -1;
  return int(std::strtol(a.substr(at, 2).c_str(), nullptr, 16));
}

std::string screenLine(const std::string& text) {
  int columns = 0;
  for (unsigned char ch : text)
    if ((ch & 0xC0) != 0x80) ++columns;
  return text + std::string(std::size_t(std::max(0, 80 - columns)), ' ');
}

std::vector<std::string> transcriptEvents(const std::string& transcript) {
  std::vector<std::string> events;
  std::istringstream in(transcript);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) events.push_back(line);
  return events;
}

// The number fields an event may carry, by their names in the JSON.
static const std::pair<const char*, int TranscriptEvent::*> numberFields[] = {
    {"fg", &TranscriptEvent::fg}, {"bg", &TranscriptEvent::bg},  {"code", &TranscriptEvent::code},
    {"ms", &TranscriptEvent::ms}, {"x1", &TranscriptEvent::x1},  {"y1", &TranscriptEvent::y1},
    {"x2", &TranscriptEvent::x2}, {"y2", &TranscriptEvent::y2},
};

std::vector<TranscriptEvent> readTranscript(const std::string& transcript) {
  std::vector<TranscriptEvent> events;
  for (const std::string& line : transcriptEvents(transcript)) {
    TranscriptEvent e;
    e.kind = jsonField(line, "e");
    e.text = jsonField(line, "s");
    e.tail = jsonField(line, "tail");
    e.cwd = jsonField(line, "cwd");
    e.isBlinking = line.find("\"blink\":true") != std::string::npos;
    // Each table entry pairs a JSON name with a pointer to the member that receives it, so a new
    // number field needs a member and a table entry but no code here.
    for (const auto& [name, number] : numberFields) e.*number = jsonInt(line, name);
    events.push_back(e);
  }
  return events;
}

std::vector<std::string> eventsOf(const std::string& transcript, const std::string& kind) {
  std::vector<std::string> found;
  // The match is on the exact text, with no blanks around the colon. The closing quote keeps a
  // kind from matching a longer one that begins with it.
  std::string needle = "\"e\":\"" + kind + "\"";
  for (const std::string& e : transcriptEvents(transcript))
    if (e.find(needle) != std::string::npos) found.push_back(e);
  return found;
}

// The one caller passes at most four hex digits, so three bytes are enough. 0xE9 becomes C3 A9,
// and 0x2500 becomes E2 94 80.
static void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

std::string jsonField(const std::string& event, const std::string& field) {
  // The key includes the value's opening quote, so a field that holds a number is not found and
  // gives "". The first match in the line wins.
  std::string key = "\"" + field + "\":\"";
  std::size_t at = event.find(key);
  if (at == std::string::npos) return "";
  std::string value;
  for (std::size_t i = at + key.size(); i < event.size(); ++i) {
    char c = event[i];
    if (c == '"') break;
    if (c != '\\' || i + 1 >= event.size()) {
      value += c;
      continue;
    }
    char next = event[++i];
    switch (next) {
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'u': {
        unsigned code = unsigned(std::strtoul(event.substr(i + 1, 4).c_str(), nullptr, 16));
        appendUtf8(value, code);
        // i stands on the u; adding 4 puts it on the last hex digit, and the loop's own step moves
        // past it.
        i += 4;
        break;
      }
      default: value += next;
    }
  }
  return value;
}

int jsonInt(const std::string& event, const std::string& field) {
  std::string key = "\"" + field + "\":";
  std::size_t at = event.find(key);
  if (at == std::string::npos) return -1;
  // atoi stops at the first character that isn't part of the number, so "ms":250} gives 250. A
  // stored -1 looks the same as an absent field, and a string value gives 0.
  return std::atoi(event.c_str() + at + key.size());
}
