// The DOS file layer's paths: a DOS path becomes a host path in one place,
// resolveDosPath; every operation settles its outcome in one place, settle.
// Directories, erasing and the replacing rule live here too.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "dos_file.h"
#include "dos_file_inside.h"
#include "host.h"

namespace dos_files {

Drive drives[26];
int currentDrive = 2;  // C

bool isDriveReady(const Drive& d) { return hostLookUp(d.hostRoot).isDirectory; }

static void splitNames(std::string_view text, std::vector<std::string>& names) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (i > start) names.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

int driveOfTarget(const std::string& hostPath) {
  std::string target = hostRealPath(hostPath);
  return target.empty() ? -1 : driveHolding(target);
}

int resolveDosPath(std::string_view path, Resolved& out) {
  // An unfit path (or any with a NUL in it) names nothing, on no drive.
  if (path.find('\0') != std::string_view::npos) return errorPathNotFound;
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
    HostEntry e;
    std::string onDisk = matchHostEntry(dir, names[i], e);
    if (onDisk.empty()) {
      if (!isLast) return errorPathNotFound;
      onDisk = names[i];
      out.exists = false;
    } else {
      // The drives are a boundary: a link that leads outside all of them is
      // not there (a new file of its name replaces the link itself); one
      // that leads into a drive is what it leads to, write-protected when
      // that drive is.
      if (e.isLink) {
        int target = driveOfTarget(joinHost(out.host, onDisk));
        if (target < 0) {
          if (!isLast) return errorPathNotFound;
          out.exists = false;
          e = HostEntry();
        } else if (drives[target].isReadOnly) {
          out.isReadOnlyDrive = true;
        }
      }
      if (!isLast && !e.isDirectory) return errorPathNotFound;
    }
    if (isLast) {
      out.entry = e;
      out.isEntryKnown = true;
    }
    out.host = joinHost(out.host, onDisk);
    if (!out.dosDir.empty()) out.dosDir += '\\';
    out.dosDir += onDisk;
  }
  return 0;
}

static void followHostDir() {
  const Drive& d = drives[currentDrive];
  Resolved r;
  std::string path = std::string(1, char('A' + currentDrive)) + ":\\" + d.currentDir;
  if (resolveDosPath(path, r) == 0) hostChangeDir(r.host);
}

// What a failed operation could not do, in the words of a report.
static std::string_view failedOperation(std::string_view operation) {
  if (operation == "ChDir") return "cannot enter the folder";
  if (operation == "MkDir") return "cannot make the folder";
  if (operation == "Erase") return "cannot erase";
  if (operation == "Reset") return "cannot open";
  if (operation == "Rewrite") return "cannot create";
  if (operation == "Read" || operation == "Eof") return "cannot read";
  if (operation == "Write") return "cannot write";
  if (operation == "Close") return "cannot close";
  return operation;
}

// Ends a strict operation with the pending error; records a failure.
void settle(int error, Check check, const char* operation, std::string_view path) {
  if (error != 0) {
    std::string where = operation;
    // An unfit path is named by what it kept, up to its NUL.
    path = path.substr(0, path.find('\0'));
    if (!path.empty()) {
      where += ' ';
      where += path;
    }
    // Named where it fails: the current directory may have moved on by the
    // strict point that reports it.
    std::string reason = dosErrorWords(error);
    // A file of no name is looked for in the current directory.
    std::string inWords = path.empty() ? namedInFull(".") + ": " + std::string(failedOperation(operation)) +
                                             " a file of no name: " + reason
                                       : namedInFull(path) + ": " + std::string(failedOperation(operation)) + ": " + reason;
    setPendingError(error, where, inWords);
  }
  if (check == Check::strict) checkPendingError();
}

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

HostEntry entryOf(const Resolved& r) {
  if (r.isEntryKnown) return r.entry;
  return hostLookUp(r.host);
}

int replaceError(const Resolved& r, LinkRule links) {
  if (r.isReadOnlyDrive) return errorWriteProtected;
  if (!r.exists) return 0;
  HostEntry e = entryOf(r);
  if (e.isLink) return links == LinkRule::linkMayGo ? 0 : errorAccessDenied;
  // Read-only holds for root too.
  return e.isDirectory || e.isReadOnly ? errorAccessDenied : 0;
}

}  // namespace dos_files

using namespace dos_files;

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
    if (error == 0 && (!r.exists || !entryOf(r).isDirectory)) error = errorPathNotFound;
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
  if (error == 0) error = replaceError(r, LinkRule::linkMayGo);
  if (error == 0) error = hostErase(r.host);  // the link itself, never its target
  settle(error, check, "Erase", sv(path));
}

// Paths that do not fit.

void makeUnfit(Str255& path) {
  if (path.length > 254) path.length = 254;
  append(path, '\0');
}

bool isUnfit(const Str255& path) { return sv(path).find('\0') != std::string_view::npos; }

bool takeDosPath(Str255& path, std::string_view text) {
  assign(path, text);
  if (text.size() <= 255) return true;
  makeUnfit(path);
  return false;
}

bool joinDosPath(Str255& path, std::string_view dir, std::string_view name) {
  bool needsSeparator = !dir.empty() && dir.back() != '\\' && dir.back() != '/' &&
                        !(dir.size() == 2 && dir[1] == ':');
  std::size_t length = dir.size() + (needsSeparator ? 1 : 0) + name.size();
  assign(path, dir);
  if (needsSeparator) append(path, '\\');
  append(path, name);
  if (length <= 255) return true;
  makeUnfit(path);
  return false;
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

std::string namedByHost(const std::string& hostPath) {
  std::string dosPath = dosPathOf(hostPath);
  return dosPath.empty() ? hostPath : dosPath + " (" + hostPath + ")";
}

std::string namedInFull(std::string_view path) {
  path = path.substr(0, path.find('\0'));
  HostPath host;
  if (resolvePath(path, host) == 0) {
    std::string dos = dosPathOf(host.path);
    if (!dos.empty()) return dos + " (" + host.path + ")";
  }
  // A path whose folders are not all there is named as it is spelt, below
  // the folder its drive stands for.
  int drive = currentDrive;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = std::toupper(static_cast<unsigned char>(rest[0])) - 'A';
    rest.remove_prefix(2);
  }
  if (drive < 0 || drive >= 26) return std::string(path);
  std::string below;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) below = drives[drive].currentDir;
  while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.remove_prefix(1);
  if (!below.empty() && !rest.empty()) below += '\\';
  below += rest;
  std::replace(below.begin(), below.end(), '/', '\\');
  std::string dos = std::string(1, char('A' + drive)) + ":\\" + below;
  if (!drives[drive].isMapped) return dos;
  std::string hostBelow = below;
  std::replace(hostBelow.begin(), hostBelow.end(), '\\', '/');
  return dos + " (" + (hostBelow.empty() ? drives[drive].hostRoot : joinHost(drives[drive].hostRoot, hostBelow)) + ")";
}

int mayReplace(const HostPath& path, LinkRule links) {
  Resolved r;
  r.host = path.path;
  r.exists = path.exists;
  r.isReadOnlyDrive = path.isWriteProtected;
  return replaceError(r, links);
}
