// A replacement's temporary file is named after the file it replaces, so a
// clean-up removes only what an earlier replacement of the same file left:
// ".Kestrel.Cfg.new-" and eight letters and digits for Kestrel.Cfg.
#include "dos_replace.h"

#include <string_view>

#include "host.h"

namespace {

constexpr const char* temporaryMark = ".new-";
constexpr std::size_t suffixLength = 8;

bool isLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// True when `name` is one of the temporary names that start with `prefix`.
bool isTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + suffixLength || name.substr(0, prefix.size()) != prefix)
    return false;
  for (char c : name.substr(prefix.size()))
    if (!isLetterOrDigit(c)) return false;
  return true;
}

// The last name of a DOS path, as given.
std::string_view lastName(std::string_view path) {
  std::size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string hostDirOf(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// A temporary file is unlocked only once its program has ended, whatever
// ended it; one that is locked belongs to a replacement still running.
void removeLeftTemporaries(const std::string& hostDir, const std::string& namePrefix) {
  std::string names;
  if (hostListDir(hostDir, names) != 0) return;  // the creation then says why
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find('\0', at);
    std::string_view name(names.data() + at, end - at);
    if (isTemporaryName(name, namePrefix))
      hostRemoveUnlocked(joinHost(hostDir, std::string(name)));
    at = end + 1;
  }
}

}  // namespace

int startReplacement(Replacement& replacement, const Str255& path) {
  HostPath target;
  if (int error = resolvePath(view(path), target); error != 0) return error;
  // What would stop the file being replaced at the end stops it now.
  if (int refused = mayReplace(target); refused != 0) return refused;
  std::string hostDir = hostDirOf(target.path);
  // Named after the file as the program names it, not as it is found on
  // disk, so that a change of case between runs leaves nothing behind.
  std::string namePrefix = ".";
  namePrefix += lastName(view(path));
  namePrefix += temporaryMark;
  removeLeftTemporaries(hostDir, namePrefix);

  TextFile& file = replacement.file;
  int handle = -1;
  std::string temporary;
  int error = hostCreateUniqueLocked(joinHost(hostDir, namePrefix), temporary, handle);
  if (error != 0) return error;
  hostRemoveOnExit(temporary);
  // The content is written only at the end, so the bits are taken while the
  // file is empty: the new content is never open to more than the old one.
  error = hostCopyOwnerAndMode(target.path, handle);
  file.handle = handle;
  file.isOpen = true;
  file.isOutput = true;
  file.atCtrlZ = false;
  file.bufferStart = file.bufferEnd = 0;
  file.path = path;
  replacement.target = target.path;
  replacement.temporary = temporary;
  return error;
}

int finishReplacement(Replacement& replacement, const char*& operation) {
  TextFile& file = replacement.file;
  operation = "Rename";
  // Taken again: the operator may have changed them while the program ran.
  if (int error = hostCopyOwnerAndMode(replacement.target, file.handle); error != 0) return error;
  // Flushed before the rename, so that a power cut leaves the old file or
  // the whole new one, never a name on an empty or cut file. The file stays
  // open, and so locked, until its name is gone: a clean-up that starts
  // meanwhile must not take it for a killed program's.
  operation = "Close";
  if (int error = hostSyncFile(file.handle); error != 0) return error;
  operation = "Rename";
  if (int error = hostRename(replacement.temporary, replacement.target); error != 0) return error;
  hostRemoveOnExit("");
  if (int error = hostSyncDir(hostDirOf(replacement.target)); error != 0) return error;
  operation = "Close";
  closeTextFile(file, Check::quiet);
  return fetchError();
}
