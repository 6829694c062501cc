#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kestrel-test-XXXXXX").string();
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

std::string readFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

void makeDirs(const std::string& hostPath) { fs::create_directories(hostPath); }

void makeReadOnly(const std::string& hostPath) { chmod(hostPath.c_str(), 0444); }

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

std::string binPath(const std::string& program) {
  return std::string(KESTREL_BIN_DIR) + "/" + program;
}

std::string sourcePath(const std::string& relative) {
  return std::string(KESTREL_SOURCE_DIR) + "/" + relative;
}

static void setOrUnset(const std::string& assignment) {
  std::size_t eq = assignment.find('=');
  std::string name = assignment.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : assignment.substr(eq + 1);
  if (eq == std::string::npos || (value.empty() && assignment.back() == '='))
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), value.c_str(), 1);
}

static void drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

RunResult runProgram(const RunOptions& options) {
  TempDir scratch;
  std::string dumpPath = scratch.path("screen.dump");
  std::string transcriptPath = scratch.path("transcript.jsonl");
  std::string program =
      options.program.find('/') == std::string::npos ? binPath(options.program) : options.program;

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) abort();

  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    clearenv();
    setenv("PATH", (std::string(KESTREL_BIN_DIR) + ":/usr/bin:/bin").c_str(), 1);
    setenv("HOME", scratch.root.c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
    if (!options.drives.empty()) setenv("KESTREL_DRIVES", options.drives.c_str(), 1);
    if (options.fast) setenv("KESTREL_FAST", "1", 1);
    setenv("KESTREL_SCREEN_DUMP", dumpPath.c_str(), 1);
    setenv("KESTREL_TRANSCRIPT", transcriptPath.c_str(), 1);
    if (options.withComspec) setenv("COMSPEC", binPath("doscmd").c_str(), 1);
    for (const std::string& e : options.env) setOrUnset(e);
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(121);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  // Feed the input, then close it, while collecting both outputs.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  while (outOpen || errOpen) {
    pollfd fds[3];
    int count = 0;
    if (outOpen) fds[count++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[count++] = {errPipe[0], POLLIN, 0};
    if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
    int ready = poll(fds, nfds_t(count), 200);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (ready <= 0) continue;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += std::size_t(n);
        if (n < 0 || written == options.input.size()) {
          close(inFd);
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
  if (outOpen) drain(outPipe[0], result.output);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.dump = readFile(dumpPath);
  result.transcript = readFile(transcriptPath);
  return result;
}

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
  std::size_t at = std::size_t(column - 1) * 2;
  if (at + 2 > a.size()) return -1;
  return int(std::strtol(a.substr(at, 2).c_str(), nullptr, 16));
}

std::vector<std::string> transcriptEvents(const std::string& transcript) {
  std::vector<std::string> events;
  std::istringstream in(transcript);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) events.push_back(line);
  return events;
}

std::vector<std::string> eventsOf(const std::string& transcript, const std::string& kind) {
  std::vector<std::string> found;
  std::string needle = "\"e\":\"" + kind + "\"";
  for (const std::string& e : transcriptEvents(transcript))
    if (e.find(needle) != std::string::npos) found.push_back(e);
  return found;
}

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
  return std::atoi(event.c_str() + at + key.size());
}
