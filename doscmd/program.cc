// Finding a program the DOS way, without regard to case, and running it in
// doscmd's place, with the environment, working directory and redirections.
#include "dos_file.h"
#include "doscmd.h"
#include "host.h"

bool findProgram(std::string_view word, std::string& hostPath) {
  if (word.empty()) return false;
  std::vector<std::string> names = programCandidates(word);
  if (isPathWord(word)) {
    for (const std::string& name : names) {
      HostPath host;
      if (resolvePath(name, host) == 0 && host.exists && hostIsRunnable(host.path)) {
        hostPath = host.path;
        return true;
      }
    }
    return false;
  }
  // Board directories hold uploaded files, so the current directory is never
  // searched: not first, as DOS does, and not for an empty or relative entry
  // of PATH, which the Linux shells take as the working directory.
  std::vector<std::string> dirs;
  std::string path = hostEnv("PATH");
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.starts_with('/')) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Each directory is read at most once for all the names tried in it; the
  // names as given and in lower case need no reading at all.
  for (const std::string& dir : dirs) {
    HostDirNames search;
    search.dir = dir;
    for (const std::string& name : names) {
      std::string onDisk = matchHostName(search, name, NameWanted::runnable);
      if (!onDisk.empty()) {
        hostPath = joinHost(dir, onDisk);
        return true;
      }
    }
  }
  return false;
}

// The program takes doscmd's place in its process rather than running as
// its child: a command costs one process start less, and nothing is left to
// do after the program (the redirections are in place and need no closing).
// Its parent waits for the program itself, so it sees the program's own exit
// code, or the signal that ended it; a request to end (SIGTERM, SIGHUP,
// SIGINT) and the terminal's Ctrl-C reach the program directly. doscmd
// changes no signal action before this: the program gets each as doscmd was
// started with it, a signal ignored then still ignored, every other one
// (SIGPIPE too) at its default.
int runInPlace(const std::string& hostPath, const std::vector<std::string>& words) {
  if (hostRunInPlace(hostPath, words) == 8) {
    hostWriteError("Insufficient memory\r\n");
  } else {
    hostWriteOutput("Bad command or file name\r\n");
  }
  return 1;
}
