// Finding a program the DOS way, without regard to case. Apart from the rest
// of doscmd so that the runner's check finds pkzip by this very code.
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
