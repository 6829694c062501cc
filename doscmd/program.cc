// Finding a program the DOS way, without regard to case, and running it as a
// child that inherits the environment, working directory and redirections.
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

// Ctrl-C at the terminal belongs to the program, as under DOS: doscmd waits
// through it and passes on how the program ended. A request to end (SIGTERM,
// SIGHUP, or SIGINT sent by a process) is passed on to the program, which may
// have a temporary file to remove, and doscmd ends only after it.
int runHostProgram(const std::string& hostPath, const std::vector<std::string>& words) {
  HostRunWay way;
  way.isEndLeftToChild = true;
  HostRunResult run = hostRun(hostPath, words, way);
  switch (run.end) {
    case ChildEnd::exited: return run.code;
    case ChildEnd::killed: return 128 + run.code;
    case ChildEnd::notStarted: break;
  }
  if (run.code == 8) {
    hostWriteError("Insufficient memory\r\n");
  } else {
    hostWriteOutput("Bad command or file name\r\n");
  }
  return 1;
}
