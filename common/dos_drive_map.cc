// The drive map: KESTREL_DRIVES read into the drive table, and the current
// drive and directory taken from where the program was started.
#include <string>

#include "dos_file.h"
#include "dos_file_inside.h"
#include "host.h"

using namespace dos_files;

std::string parseDriveMap(std::string_view text, MappedDrives& map) {
  map = MappedDrives();
  std::string all(text.empty() ? std::string_view("C=/") : text);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    char letter = upperAscii(entry[0]);
    if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != '=')
      return "KESTREL_DRIVES: cannot read the entry \"" + entry +
             "\" (expected a letter, '=', a host directory and optionally ',ro')";
    std::string dir = entry.substr(2);
    bool readOnly = false;
    if (dir.size() >= 3 && dir.compare(dir.size() - 3, 3, ",ro") == 0) {
      readOnly = true;
      dir.resize(dir.size() - 3);
    }
    if (dir.empty() || dir[0] != '/')
      return "KESTREL_DRIVES: the directory of drive " + std::string(1, letter) +
             ": must be an absolute host path, not \"" + dir + "\"";
    MappedDrive& d = map.drive[letter - 'A'];
    if (d.isMapped) return "KESTREL_DRIVES: drive " + std::string(1, letter) + ": is mapped twice";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    d.isMapped = true;
    d.isReadOnly = readOnly;
    d.hostRoot = dir;
  }
  return "";
}

static void startFilesError(const std::string& message) {
  hostWriteError(message + "\n");
  hostExit(3);
}

void startFiles() {
  for (Drive& d : drives) d = Drive();
  fetchError();  // a new start has nothing pending
  MappedDrives map;
  std::string error = parseDriveMap(hostEnv("KESTREL_DRIVES"), map);
  if (!error.empty()) startFilesError(error);
  for (int i = 0; i < 26; ++i) {
    drives[i].isMapped = map.drive[i].isMapped;
    drives[i].isReadOnly = map.drive[i].isReadOnly;
    drives[i].hostRoot = map.drive[i].hostRoot;
  }

  // The current drive is the one whose folder holds the working directory;
  // the rest of the path is its current directory.
  std::string cwd = hostWorkingDir();
  int best = driveHolding(cwd);
  if (best < 0) startFilesError("No drive of KESTREL_DRIVES holds the working directory " + cwd);
  currentDrive = best;
  drives[best].currentDir = pathBelowRoot(best, cwd);
}
