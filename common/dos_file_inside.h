// What the sources of the file layer share: the drive table, the one
// resolution of a DOS path and the one settling of an outcome. Not for the
// programs: they use dos_file.h.
#pragma once

#include <string>
#include <string_view>

#include "dos_file.h"
#include "host.h"

namespace dos_files {

struct Drive {
  bool isMapped = false;
  bool isReadOnly = false;
  std::string hostRoot;    // no trailing slash, but "/" for the host root
  std::string currentDir;  // names below the root joined by "\\", as on disk
};

extern Drive drives[26];
extern int currentDrive;

// What one DOS path names.
struct Resolved {
  int drive = 0;
  std::string dosDir;  // names below the root joined by "\\" (of the whole path)
  std::string host;
  bool exists = false;
  bool isReadOnlyDrive = false;
  // What the last name is, as the resolution looked it up: each look-up
  // walks the path again, so it is not made twice.
  HostEntry entry;
  bool isEntryKnown = false;
};
// The look-up of a Resolved's last name: the one the resolution made.
HostEntry entryOf(const Resolved& r);
// matchHostName for any entry, with the entry found.
std::string matchHostEntry(HostDirNames& dir, const std::string& name, HostEntry& entry);

bool isDriveReady(const Drive& d);
// The one way a DOS path becomes a host path: 0, or 15, 152 or 3.
int resolveDosPath(std::string_view path, Resolved& out);
// Ends a strict operation with the pending error; records a failure.
void settle(int error, Check check, const char* operation, std::string_view path);
// The mapped drive whose folder holds `hostPath`, the longest match; -1 if
// none does.
int driveHolding(std::string_view hostPath);
// The drive whose folder holds where a link leads, all links on the way
// followed; -1 when that lies outside every drive or cannot be reached.
int driveOfTarget(const std::string& hostPath);
// The names of `hostPath` below the drive's root, joined by backslashes.
std::string pathBelowRoot(int drive, std::string_view hostPath);
// The replacing rule (mayReplace) for a resolved path.
int replaceError(const Resolved& r, LinkRule links);

inline std::string_view sv(const Str255& s) { return view(s); }

}  // namespace dos_files
