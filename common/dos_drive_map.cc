// The drive map: KESTREL_DRIVES read into the drive table, and the current
// drive and directory taken from where the program was started.
#include <string>
#include <vector>

#include "dos_file.h"
#include "dos_file_inside.h"
#include "host.h"
#include "program_info.h"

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

// The words of one command line: blanks separate, double quotes hold blanks
// and are dropped.
static std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string word;
    bool inQuotes = false;
    for (; i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t')); ++i) {
      if (line[i] == '"') inQuotes = !inQuotes;
      else word += line[i];
    }
    words.push_back(word);
  }
  return words;
}

// A mount command's options, and whether each takes a value.
static bool takesValue(const std::string& option) {
  for (const char* o : {"-t", "-label", "-size", "-freesize", "-usecd"})
    if (option == o) return true;
  return false;
}

std::string parseDosboxMounts(std::string_view text, const std::string& configDir,
                              const std::string& home, MappedDrives& map, std::string& notes) {
  map = MappedDrives();
  notes.clear();
  bool taken[26] = {};  // mounted or image-mounted: a second mount is refused
  bool inAutoexec = false;
  bool anyMount = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> words = wordsOf(line);
    if (words.empty()) continue;
    if (words[0][0] == '[') {
      inAutoexec = sameLetters(words[0], "[autoexec]");
      continue;
    }
    if (!inAutoexec) continue;
    // "@mount ..." runs as "mount ...", only without being echoed.
    if (words[0].size() > 1 && words[0][0] == '@') words[0].erase(0, 1);
    bool isImage = sameLetters(words[0], "imgmount");
    if (!isImage && !sameLetters(words[0], "mount")) continue;
    // Two places after the command: the letter and the host path.
    std::vector<std::string> places;
    bool isReadOnly = false, isUnmount = false;
    for (std::size_t w = 1; w < words.size(); ++w) {
      std::string word = lowerCase(words[w]);
      if (word.size() > 1 && word[0] == '-') {
        if (word == "-ro") isReadOnly = true;
        if (word == "-u") isUnmount = true;
        if (takesValue(word) && w + 1 < words.size()) {
          if (word == "-t" && sameLetters(words[w + 1], "cdrom")) isReadOnly = true;
          ++w;
        }
        continue;
      }
      places.push_back(words[w]);
    }
    if (isUnmount || places.empty()) continue;
    std::string letterWord = places[0];
    if (letterWord.size() == 2 && letterWord[1] == ':') letterWord.resize(1);
    char letter = letterWord.size() == 1 ? upperAscii(letterWord[0]) : 0;
    if (letter < 'A' || letter > 'Z') continue;
    if (isImage) {
      if (!taken[letter - 'A'])
        notes += "imgmount of drive " + std::string(1, letter) +
                 ": left out (a disk image is not a host directory): " + std::string(line) + "\n";
      taken[letter - 'A'] = true;
      continue;
    }
    if (places.size() < 2 || taken[letter - 'A']) continue;
    taken[letter - 'A'] = true;
    anyMount = true;
    std::string dir = places[1];
    if (dir == "~" || dir.compare(0, 2, "~/") == 0) {
      // Without a home "~" would become the configuration's folder, and
      // "~/bbs" a folder below the host root: neither is the board's drive.
      if (home.empty())
        return "the mount of drive " + std::string(1, letter) + ": starts with ~, but HOME is not set";
      dir = home + dir.substr(1);
    }
    if (dir.empty() || dir[0] != '/') dir = joinHost(configDir, dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    MappedDrive& d = map.drive[letter - 'A'];
    d.isMapped = true;
    d.isReadOnly = isReadOnly;
    d.hostRoot = dir;
  }
  if (!anyMount) return "holds no mount line in its [autoexec] section";
  return "";
}

static void startFilesError(const std::string& message) {
  // Said as the program's own line: in a runner's mail it is the only one.
  std::string name = programName();
  hostWriteError((name.empty() ? "" : name + ": ") + message + "\n");
  hostExit(3);
}

// The whole of a host file, or an error number.
static int readHostFile(const std::string& hostPath, std::string& bytes) {
  int handle = -1;
  int error = hostOpenRead(hostPath, handle);
  if (error != 0) return error;
  char block[4096];
  long n;
  while ((n = hostRead(handle, block, long(sizeof block))) > 0) bytes.append(block, std::size_t(n));
  hostClose(handle);
  return n < 0 ? int(-n) : 0;
}

static std::string dosboxMapPath(const std::string& file) {
  if (file.empty() || file[0] != '/') return joinHost(hostWorkingDir(), file);
  return file;
}

std::string dosboxMapRefusal(const std::string& file, std::string* realPath) {
  // The file is the whole boundary, also for a run as root: as sshd does
  // with its own files, it is taken only when no other user may change it,
  // nor any folder on the way to it.
  std::string real = hostRealPath(dosboxMapPath(file));
  if (realPath != nullptr) *realPath = real;
  if (real.empty()) return "";
  std::string why = hostWhyOthersMayChange(real);
  if (why.empty()) return "";
  return "KESTREL_DRIVES: " + file + ": refused, " + why +
         ": a drive map may be changed only by the user running (" + hostUserName(hostUserId()) +
         ") and root; give it and its folders to that user or root, without write access for "
         "group and others, or run as the user who owns it";
}

// KESTREL_DRIVES=@FILE: the drives of a DOSBox configuration.
static void readDosboxDrives(const std::string& file, MappedDrives& map) {
  std::string where = "KESTREL_DRIVES: " + file;
  std::string path = dosboxMapPath(file);
  // Read by its resolved path, whose folders have just been found to be
  // safe, so nothing is swapped between.
  std::string real;
  if (std::string refusal = dosboxMapRefusal(file, &real); !refusal.empty()) startFilesError(refusal);
  std::string text;
  if (int error = readHostFile(real.empty() ? path : real, text); error != 0)
    startFilesError(where + ": cannot be read (DOS error " + std::to_string(error) + ")");
  std::size_t slash = path.rfind('/');
  std::string folder(slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash));
  std::string notes;
  std::string error = parseDosboxMounts(text, folder, hostEnv("HOME"), map, notes);
  for (std::size_t at = 0; at < notes.size();) {
    std::size_t end = notes.find('\n', at);
    hostWriteError(where + ": " + notes.substr(at, end + 1 - at));
    at = end + 1;
  }
  if (!error.empty()) startFilesError(where + ": " + error);
}

void startFiles() {
  for (Drive& d : drives) d = Drive();
  fetchError();  // a new start has nothing pending
  MappedDrives map;
  std::string setting = hostEnv("KESTREL_DRIVES");
  if (!setting.empty() && setting[0] == '@') {
    readDosboxDrives(setting.substr(1), map);
  } else {
    std::string error = parseDriveMap(setting, map);
    if (!error.empty()) startFilesError(error);
  }
  std::vector<std::string> roots;
  for (int i = 0; i < 26; ++i) {
    drives[i].isMapped = map.drive[i].isMapped;
    drives[i].isReadOnly = map.drive[i].isReadOnly;
    // Resolved once: every comparison with a host path (the working
    // directory, where a link leads) is then between resolved paths. A
    // folder that is not there yet keeps its name; the drive is not ready.
    std::string resolved = hostRealPath(map.drive[i].hostRoot);
    drives[i].hostRoot = resolved.empty() ? map.drive[i].hostRoot : resolved;
    if (drives[i].isMapped) roots.push_back(drives[i].hostRoot);
  }
  // Every file operation from here on stays inside these folders.
  hostSetBoundary(roots);

  // The current drive is the one whose folder holds the working directory;
  // the rest of the path is its current directory.
  std::string cwd = hostWorkingDir();
  int best = driveHolding(cwd);
  if (best < 0) startFilesError("No drive of KESTREL_DRIVES holds the working directory " + cwd);
  currentDrive = best;
  drives[best].currentDir = pathBelowRoot(best, cwd);
}
