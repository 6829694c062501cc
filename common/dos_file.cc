// The DOS file layer over the drive map. A DOS path becomes a host path in
// one place, resolveDosPath; every operation settles its outcome in one
// place, settle.
#include "dos_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host.h"

namespace {

struct Drive {
  bool isMapped = false;
  bool isReadOnly = false;
  std::string hostRoot;    // no trailing slash, but "/" for the host root
  std::string currentDir;  // names below the root joined by "\", as on disk
};

Drive drives[26];
int currentDrive = 2;  // C

// What one DOS path names.
struct Resolved {
  int drive = 0;
  std::string dosDir;  // names below the root joined by "\" (of the whole path)
  std::string host;
  bool exists = false;
  bool isReadOnlyDrive = false;
};

bool isDriveReady(const Drive& d) { return hostLookUp(d.hostRoot).isDirectory; }

void splitNames(std::string_view text, std::vector<std::string>& names) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (i > start) names.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

int resolveDosPath(std::string_view path, Resolved& out) {
  int drive = currentDrive;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = upperAscii(path[0]);
    if (letter < 'A' || letter > 'Z') return errorInvalidDrive;
    drive = letter - 'A';
    path.remove_prefix(2);
  }
  const Drive& d = drives[drive];
  if (!d.isMapped) return errorInvalidDrive;
  if (!isDriveReady(d)) return errorDriveNotReady;

  std::vector<std::string> names;
  bool fromRoot = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (!fromRoot) splitNames(d.currentDir, names);
  std::vector<std::string> given;
  splitNames(path, given);
  for (const std::string& name : given) {
    if (name.find('\0') != std::string::npos) return errorPathNotFound;
    if (name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }

  out = Resolved();
  out.drive = drive;
  out.isReadOnlyDrive = d.isReadOnly;
  out.host = d.hostRoot;
  out.exists = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool isLast = i + 1 == names.size();
    HostDirNames dir;
    dir.dir = out.host;
    std::string onDisk = matchHostName(dir, names[i], NameWanted::any);
    if (onDisk.empty()) {
      if (!isLast) return errorPathNotFound;
      onDisk = names[i];
      out.exists = false;
    } else if (!isLast && !hostLookUp(joinHost(out.host, onDisk)).isDirectory) {
      return errorPathNotFound;
    }
    out.host = joinHost(out.host, onDisk);
    if (!out.dosDir.empty()) out.dosDir += '\\';
    out.dosDir += onDisk;
  }
  return 0;
}

void followHostDir() {
  const Drive& d = drives[currentDrive];
  Resolved r;
  std::string path = std::string(1, char('A' + currentDrive)) + ":\\" + d.currentDir;
  if (resolveDosPath(path, r) == 0) hostChangeDir(r.host);
}

// Ends a strict operation with the pending error; records a failure.
void settle(int error, Check check, const char* operation, std::string_view path) {
  if (error != 0) {
    std::string where = operation;
    if (!path.empty()) {
      where += ' ';
      where += path;
    }
    setPendingError(error, where);
  }
  if (check == Check::strict) checkPendingError();
}

std::string_view sv(const Str255& s) { return view(s); }

// The mapped drive whose folder holds `hostPath`, the longest match; -1 if
// none does.
int driveHolding(std::string_view hostPath) {
  int best = -1;
  for (int i = 0; i < 26; ++i) {
    const std::string& root = drives[i].hostRoot;
    if (!drives[i].isMapped) continue;
    bool holds = root == "/" || hostPath == root ||
                 (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
                  hostPath[root.size()] == '/');
    if (holds && (best < 0 || root.size() > drives[best].hostRoot.size())) best = i;
  }
  return best;
}

// The names of `hostPath` below the drive's root, joined by backslashes.
std::string pathBelowRoot(int drive, std::string_view hostPath) {
  const std::string& root = drives[drive].hostRoot;
  std::string rest(hostPath.substr(root == "/" ? 0 : root.size()));
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return rest;
}

void startFilesError(const std::string& message) {
  hostWriteError(message + "\n");
  hostExit(3);
}

}  // namespace

void startFiles() {
  for (Drive& d : drives) d = Drive();
  fetchError();  // a new start has nothing pending
  std::string map = hostEnv("KESTREL_DRIVES");
  if (map.empty()) map = "C=/";
  std::size_t start = 0;
  while (start <= map.size()) {
    std::size_t end = map.find(';', start);
    if (end == std::string::npos) end = map.size();
    std::string entry = map.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    char letter = upperAscii(entry[0]);
    if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != '=')
      startFilesError("KESTREL_DRIVES: cannot read the entry \"" + entry +
                      "\" (expected a letter, '=', a host directory and optionally ',ro')");
    std::string dir = entry.substr(2);
    bool readOnly = false;
    if (dir.size() >= 3 && dir.compare(dir.size() - 3, 3, ",ro") == 0) {
      readOnly = true;
      dir.resize(dir.size() - 3);
    }
    if (dir.empty() || dir[0] != '/')
      startFilesError("KESTREL_DRIVES: the directory of drive " + std::string(1, letter) +
                      ": must be an absolute host path, not \"" + dir + "\"");
    Drive& d = drives[letter - 'A'];
    if (d.isMapped)
      startFilesError("KESTREL_DRIVES: drive " + std::string(1, letter) + ": is mapped twice");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    d.isMapped = true;
    d.isReadOnly = readOnly;
    d.hostRoot = dir;
  }

  // The current drive is the one whose folder holds the working directory;
  // the rest of the path is its current directory.
  std::string cwd = hostWorkingDir();
  int best = driveHolding(cwd);
  if (best < 0) startFilesError("No drive of KESTREL_DRIVES holds the working directory " + cwd);
  currentDrive = best;
  drives[best].currentDir = pathBelowRoot(best, cwd);
}

Str255 currentDir() {
  Str255 s;
  append(s, char('A' + currentDrive));
  append(s, ":\\");
  append(s, drives[currentDrive].currentDir);
  return s;
}

void changeDir(const Str255& path, Check check) {
  std::string_view p = sv(path);
  int error = 0;
  if (p.size() == 2 && p[1] == ':') {
    // A drive alone selects it and keeps its current directory.
    char letter = upperAscii(p[0]);
    if (letter < 'A' || letter > 'Z' || !drives[letter - 'A'].isMapped)
      error = errorInvalidDrive;
    else if (!isDriveReady(drives[letter - 'A']))
      error = errorDriveNotReady;
    else
      currentDrive = letter - 'A';
  } else if (!p.empty()) {
    Resolved r;
    error = resolveDosPath(p, r);
    if (error == 0 && (!r.exists || !hostLookUp(r.host).isDirectory)) error = errorPathNotFound;
    if (error == 0) {
      currentDrive = r.drive;
      drives[r.drive].currentDir = r.dosDir;
    }
  }
  if (error == 0) followHostDir();
  settle(error, check, "ChDir", p);
}

void makeDir(const Str255& path, Check check) {
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0 && r.exists) error = errorAccessDenied;
  if (error == 0 && r.isReadOnlyDrive) error = errorWriteProtected;
  if (error == 0) error = hostMakeDir(r.host);
  settle(error, check, "MkDir", sv(path));
}

void eraseFile(const Str255& path, Check check) {
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0 && !r.exists) error = errorFileNotFound;
  if (error == 0 && r.isReadOnlyDrive) error = errorWriteProtected;
  if (error == 0) {
    HostEntry e = hostLookUp(r.host);
    if (e.isDirectory && !e.isLink)
      error = errorAccessDenied;
    else if (e.isReadOnly && !e.isLink)
      error = errorAccessDenied;  // read-only holds for root too
    else
      error = hostErase(r.host);  // the link itself, never its target
  }
  settle(error, check, "Erase", sv(path));
}

bool matchesPattern(std::string_view name, std::string_view pattern) {
  auto matchPart = [](std::string_view text, std::string_view pat) {
    // Iterative wildcard match: * any run, ? any one character.
    std::size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
      if (p < pat.size() && (pat[p] == '?' || upperAscii(pat[p]) == upperAscii(text[t]))) {
        ++t;
        ++p;
      } else if (p < pat.size() && pat[p] == '*') {
        starP = p++;
        starT = t;
      } else if (starP != std::string_view::npos) {
        p = starP + 1;
        t = ++starT;
      } else {
        return false;
      }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
  };
  if (pattern == "*.*") return true;
  std::size_t nameDot = name.rfind('.');
  std::size_t patDot = pattern.rfind('.');
  std::string_view nameBase = name.substr(0, nameDot);
  std::string_view nameExt = nameDot == std::string_view::npos ? "" : name.substr(nameDot + 1);
  std::string_view patBase = pattern.substr(0, patDot);
  std::string_view patExt = patDot == std::string_view::npos ? "" : pattern.substr(patDot + 1);
  return matchPart(nameBase, patBase) && matchPart(nameExt, patExt);
}

int findFirst(const Str255& pattern, FileSearch& search, Str255& name) {
  search.names.clear();
  search.next = 0;
  std::string_view p = sv(pattern);
  std::size_t cut = p.find_last_of("\\/");
  std::string_view dirPart, namePart;
  if (cut != std::string_view::npos) {
    dirPart = p.substr(0, cut + 1);
    namePart = p.substr(cut + 1);
  } else if (p.size() >= 2 && p[1] == ':') {
    dirPart = p.substr(0, 2);
    namePart = p.substr(2);
  } else {
    namePart = p;
  }
  Resolved r;
  // "X:" alone or "" names the current directory of that drive.
  std::string dir(dirPart);
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir += '.';
  int error = resolveDosPath(dir, r);
  if (error != 0) return error;
  if (!r.exists || !hostLookUp(r.host).isDirectory) return errorPathNotFound;
  if (namePart.empty()) return errorNoMoreFiles;

  std::vector<std::string> found;
  error = hostNamesMatching(r.host, namePart, NameOrder::upperCase, found);
  if (error != 0) return error;
  // A steady order, so a run does the same thing twice on the same board.
  for (const std::string& entry : found) {
    search.names.append(entry);
    search.names.push_back('\0');
  }
  return findNext(search, name);
}

int findNext(FileSearch& search, Str255& name) {
  if (search.next >= search.names.size()) return errorNoMoreFiles;
  std::size_t end = search.names.find('\0', search.next);
  assign(name, std::string_view(search.names).substr(search.next, end - search.next));
  search.next = end + 1;
  return 0;
}

// Text files.

namespace {

// Refills the buffer when it is used up: false at the physical end.
bool fillBuffer(TextFile& file, int& error) {
  if (file.bufferStart < file.bufferEnd) return true;
  long n = hostRead(file.handle, file.buffer, long(sizeof file.buffer));
  if (n < 0) {
    error = int(-n);
    return false;
  }
  file.bufferStart = 0;
  file.bufferEnd = int(n);
  return n > 0;
}

int readCheck(const TextFile& file) {
  if (!file.isOpen) return errorFileNotOpen;
  if (file.isOutput) return 104;  // not open for input
  return 0;
}

// The line rule: take up to CR, Ctrl-Z or the end (at most `cap` bytes into
// `into`, when given), then skip the rest of the line, its CR and one LF.
int readLineBytes(TextFile& file, char* into, int cap, int& length) {
  length = 0;
  int error = 0;
  bool sawCr = false;
  while (!file.atCtrlZ && fillBuffer(file, error)) {
    char c = file.buffer[file.bufferStart];
    if (c == 26) {
      file.atCtrlZ = true;  // stays at the Ctrl-Z: every later line is empty
      break;
    }
    ++file.bufferStart;
    if (c == '\r') {
      sawCr = true;
      break;
    }
    if (into != nullptr && length < cap) into[length++] = c;
  }
  if (error == 0 && sawCr && fillBuffer(file, error) && file.buffer[file.bufferStart] == '\n')
    ++file.bufferStart;
  return error;
}

template <int Cap>
void readLineInto(TextFile& file, CountedString<Cap>& line, Check check) {
  int error = 0;
  if (!isErrorPending()) {
    error = readCheck(file);
    if (error == 0) {
      int length = 0;
      error = readLineBytes(file, line.chars, Cap, length);
      line.length = std::uint8_t(length);
    }
  }
  settle(error, check, "Read", sv(file.path));
}

}  // namespace

// Opening a file that is open closes it first, as DOS does.
static void startTextFile(TextFile& file, const Str255& path, bool isOutput) {
  if (file.isOpen) hostClose(file.handle);
  file.isOpen = false;
  file.isOutput = isOutput;
  file.atCtrlZ = false;
  file.bufferStart = file.bufferEnd = 0;
  file.path = path;
}

void openTextFile(TextFile& file, const Str255& path, Check check) {
  startTextFile(file, path, false);
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0 && !r.exists) error = errorFileNotFound;
  if (error == 0 && hostLookUp(r.host).isDirectory) error = errorAccessDenied;
  if (error == 0) error = hostOpenRead(r.host, file.handle);
  if (error == 0) file.isOpen = true;
  settle(error, check, "Reset", sv(path));
}

void createTextFile(TextFile& file, const Str255& path, Check check) {
  startTextFile(file, path, true);
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0 && r.isReadOnlyDrive) error = errorWriteProtected;
  if (error == 0 && r.exists) {
    HostEntry e = hostLookUp(r.host);
    if (e.isDirectory && !e.isLink) error = errorAccessDenied;
    else if (e.isReadOnly && !e.isLink) error = errorAccessDenied;  // for root too
  }
  if (error == 0) error = hostCreate(r.host, file.handle);
  if (error == 0) file.isOpen = true;
  settle(error, check, "Rewrite", sv(path));
}

void createNewTextFile(TextFile& file, const Str255& path, Check check) {
  startTextFile(file, path, true);
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0 && r.isReadOnlyDrive) error = errorWriteProtected;
  if (error == 0 && r.exists) error = errorAccessDenied;
  if (error == 0) error = hostCreateNew(r.host, file.handle);
  if (error == 0) file.isOpen = true;
  settle(error, check, "Rewrite", sv(path));
}

void readTextLine(TextFile& file, Str255& line, Check check) { readLineInto(file, line, check); }

void readTextLine(TextFile& file, CountedString<4>& line, Check check) {
  readLineInto(file, line, check);
}

void skipTextLine(TextFile& file, Check check) {
  int error = 0;
  if (!isErrorPending()) {
    error = readCheck(file);
    int length = 0;
    if (error == 0) error = readLineBytes(file, nullptr, 0, length);
  }
  settle(error, check, "Read", sv(file.path));
}

bool atEndOfText(TextFile& file, Check check) {
  int error = 0;
  bool atEnd = true;
  if (!isErrorPending()) {
    error = readCheck(file);
    if (error == 0)
      atEnd = file.atCtrlZ || !fillBuffer(file, error) || file.buffer[file.bufferStart] == 26;
  }
  settle(error, check, "Eof", sv(file.path));
  return atEnd;
}

void writeTextLine(TextFile& file, std::string_view text, Check check) {
  int error = 0;
  if (!isErrorPending()) {
    if (!file.isOpen) error = errorFileNotOpen;
    else if (!file.isOutput) error = 105;  // not open for output
    if (error == 0) error = hostWriteAll(file.handle, text.data(), long(text.size()));
    if (error == 0) error = hostWriteAll(file.handle, "\r\n", 2);
  }
  settle(error, check, "Write", sv(file.path));
}

void closeTextFile(TextFile& file, Check check) {
  int error = file.isOpen ? hostClose(file.handle) : errorFileNotOpen;
  file.isOpen = false;
  file.handle = -1;
  settle(error, check, "Close", sv(file.path));
}

// Record files.

void openRecordFile(RecordFile& file, const Str255& path, int recordSize, Check check) {
  if (file.isOpen) hostClose(file.handle);
  file.isOpen = false;
  file.recordSize = recordSize;
  file.position = 0;
  file.size = 0;
  file.path = path;
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0 && !r.exists) error = errorFileNotFound;
  if (error == 0) {
    HostEntry e = hostLookUp(r.host);
    if (e.isDirectory) error = errorAccessDenied;
    else if (e.isReadOnly) error = errorAccessDenied;  // opened for reading and writing
  }
  // A write-protected medium still opens; only writing to it would fail.
  if (error == 0)
    error = r.isReadOnlyDrive ? hostOpenRead(r.host, file.handle)
                              : hostOpenReadWrite(r.host, file.handle);
  if (error == 0) error = hostFileSize(file.handle, file.size);
  if (error == 0) file.isOpen = true;
  settle(error, check, "Reset", sv(path));
}

bool atEndOfRecords(RecordFile& file, Check check) {
  int error = 0;
  if (!file.isOpen) error = errorFileNotOpen;
  settle(error, check, "Eof", sv(file.path));
  return !file.isOpen || file.position >= file.size;
}

void readRecord(RecordFile& file, std::uint8_t* record, Check check) {
  int error = 0;
  if (!isErrorPending()) {
    if (!file.isOpen) error = errorFileNotOpen;
    long got = 0;
    while (error == 0 && got < file.recordSize) {
      long n = hostRead(file.handle, record + got, file.recordSize - got);
      if (n < 0) error = int(-n);
      else if (n == 0) error = errorReadPastEnd;
      else got += n;
    }
    file.position += got;
  }
  settle(error, check, "Read", sv(file.path));
}

void closeRecordFile(RecordFile& file, Check check) {
  int error = file.isOpen ? hostClose(file.handle) : errorFileNotOpen;
  file.isOpen = false;
  file.handle = -1;
  settle(error, check, "Close", sv(file.path));
}

// For the helper programs.

int resolvePath(std::string_view path, HostPath& out) {
  Resolved r;
  int error = resolveDosPath(path, r);
  if (error != 0) return error;
  out.path = r.host;
  out.exists = r.exists;
  out.isWriteProtected = r.isReadOnlyDrive;
  return 0;
}

std::string dosPathOf(std::string_view hostPath) {
  int drive = driveHolding(hostPath);
  if (drive < 0) return "";
  return std::string(1, char('A' + drive)) + ":\\" + pathBelowRoot(drive, hostPath);
}

// Names on the host.

static bool isWanted(const std::string& hostPath, NameWanted wanted) {
  return wanted == NameWanted::runnable ? hostIsRunnable(hostPath) : hostLookUp(hostPath).exists;
}

std::string matchHostName(HostDirNames& dir, const std::string& name, NameWanted wanted) {
  if (isWanted(joinHost(dir.dir, name), wanted)) return name;
  std::string lower = lowerCase(name);
  if (lower != name && isWanted(joinHost(dir.dir, lower), wanted)) return lower;
  if (!dir.isRead) {
    dir.isRead = true;
    if (hostListDir(dir.dir, dir.names) != 0) dir.names.clear();
  }
  for (std::size_t at = 0; at < dir.names.size();) {
    std::size_t end = dir.names.find('\0', at);
    std::string_view entry(dir.names.data() + at, end - at);
    at = end + 1;
    if (!sameLetters(entry, name)) continue;
    // A listed name exists; only the wish for more needs a look.
    if (wanted == NameWanted::any || isWanted(joinHost(dir.dir, std::string(entry)), wanted))
      return std::string(entry);
  }
  return "";
}

int hostNamesMatching(const std::string& hostDir, std::string_view pattern, NameOrder order,
                      std::vector<std::string>& names) {
  names.clear();
  std::string all;
  int error = hostListDir(hostDir, all);
  if (error != 0) return error;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    std::string entry(all.data() + at, end - at);
    at = end + 1;
    if (entry.empty() || entry[0] == '.') continue;  // hidden
    if (!matchesPattern(entry, pattern)) continue;
    if (!hostLookUp(joinHost(hostDir, entry)).isRegular) continue;
    names.push_back(entry);
  }
  // Upper case compares the bytes as signed chars, lower case as unsigned
  // ones (as std::string does): each is the order a program has always had.
  std::stable_sort(names.begin(), names.end(), [order](const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (order == NameOrder::upperCase) {
        char x = upperAscii(a[i]), y = upperAscii(b[i]);
        if (x != y) return x < y;
      } else {
        unsigned char x = (unsigned char)lowerAscii(a[i]), y = (unsigned char)lowerAscii(b[i]);
        if (x != y) return x < y;
      }
    }
    return a.size() < b.size();
  });
  return 0;
}
