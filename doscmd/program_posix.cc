// Finding a program the DOS way, without regard to case, and running it as a
// child that inherits the environment, working directory and redirections.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "dos_file.h"
#include "doscmd.h"

namespace {

bool isRunnable(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(hostPath.c_str(), X_OK) == 0;
}

// One directory's search. The name as given and in lower case cost no
// directory scan; only a name in mixed case on disk needs one, and the
// directory is read once for all the names tried in it. An exact match wins
// over a case-blind one.
struct DirSearch {
  std::string dir;
  std::string prefix;  // dir with its trailing slash
  bool isScanned = false;
  std::vector<std::string> entries;
};

void scanDir(DirSearch& search) {
  search.isScanned = true;
  DIR* d = opendir(search.dir.c_str());
  if (d == nullptr) return;
  while (dirent* entry = readdir(d)) search.entries.emplace_back(entry->d_name);
  closedir(d);
}

bool findInDir(DirSearch& search, const std::string& name, std::string& hostPath) {
  const std::string& prefix = search.prefix;
  if (isRunnable(prefix + name)) {
    hostPath = prefix + name;
    return true;
  }
  std::string lower = lowerCase(name);
  if (lower != name && isRunnable(prefix + lower)) {
    hostPath = prefix + lower;
    return true;
  }
  if (!search.isScanned) scanDir(search);
  for (const std::string& entry : search.entries) {
    if (sameLetters(entry, name) && isRunnable(prefix + entry)) {
      hostPath = prefix + entry;
      return true;
    }
  }
  return false;
}

std::string workingDir() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

}  // namespace

bool findProgram(std::string_view word, std::string& hostPath) {
  if (word.empty()) return false;
  std::vector<std::string> names = programCandidates(word);
  if (isPathWord(word)) {
    for (const std::string& name : names) {
      HostPath host;
      if (resolvePath(name, host) == 0 && host.exists && isRunnable(host.path)) {
        hostPath = host.path;
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> dirs{workingDir()};
  const char* path = getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (path != nullptr) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry of PATH is the working directory, as on any Linux shell.
    dirs.push_back(dir.empty() ? dirs.front() : std::string(dir));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const std::string& dir : dirs) {
    DirSearch search;
    search.dir = dir;
    search.prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (const std::string& name : names)
      if (findInDir(search, name, hostPath)) return true;
  }
  return false;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Ctrl-C at the terminal belongs to the program, as under DOS: doscmd waits
// through it and passes on how the program ended.
int runHostProgram(const std::string& hostPath, const std::vector<std::string>& words) {
  struct sigaction ignore = {}, oldInt = {}, oldQuit = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    execv(hostPath.c_str(), argv.data());
    if (errno == ENOEXEC) {
      // A script without a #! line is a shell script, as the shells run it.
      std::vector<char*> shell{const_cast<char*>("sh"), const_cast<char*>(hostPath.c_str())};
      shell.insert(shell.end(), argv.begin() + 1, argv.end());
      execv("/bin/sh", shell.data());
    }
    writeAll(1, "Bad command or file name\r\n");
    _exit(1);
  }
  int status = 0;
  pid_t waited = -1;
  if (pid > 0) {
    do waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  if (pid < 0) {
    writeAll(2, "Insufficient memory\r\n");
    return 1;
  }
  if (waited < 0) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
