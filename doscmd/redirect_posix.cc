// Opening the files of a command's redirections and putting them in place of
// standard input and output, so that ECHO and a started program both use them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos_file.h"
#include "host.h"
#include "doscmd.h"

namespace {

// The drive a DOS path is on, for the device error messages.
char driveOf(std::string_view name) {
  return upperAscii(name.size() >= 2 && name[1] == ':' ? name[0] : currentDir().chars[0]);
}

bool refuse(int error, const Redirect& redirect) {
  bool isOutput = redirect.kind != RedirectKind::input;
  const char* direction = isOutput ? "writing" : "reading";
  std::string message;
  switch (error) {
    case errorFileNotFound:
      message = isOutput ? "Path not found" : "File not found";
      break;
    case errorPathNotFound: message = "Path not found"; break;
    case errorAccessDenied: message = "Access denied"; break;
    case errorInvalidDrive: message = "Invalid drive"; break;
    case errorDiskFull: message = "Insufficient disk space"; break;
    case errorWriteProtected:
      message = std::string("Write protect error ") + direction + " drive " + driveOf(redirect.name);
      break;
    case errorDriveNotReady:
      message = std::string("Not ready error ") + direction + " drive " + driveOf(redirect.name);
      break;
    default: message = isOutput ? "File creation error" : "File not found";
  }
  message += " - " + redirect.name + "\r\n";
  writeAll(2, message);
  return false;
}

// Nothing is written through a symbolic link, nor into a file whose owner
// write bit is clear: the file layer keeps read-only files for root too.
int openOutput(const HostPath& host, bool isAppend, int& fd) {
  if (host.isWriteProtected) return errorWriteProtected;
  struct stat st;
  if (lstat(host.path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))
      return errorAccessDenied;
  }
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (isAppend ? O_APPEND : O_TRUNC);
  fd = open(host.path.c_str(), flags, 0666);
  return fd < 0 ? dosErrorOf(errno) : 0;
}

int openInput(const HostPath& host, int& fd) {
  if (!host.exists) return errorFileNotFound;
  fd = open(host.path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? dosErrorOf(errno) : 0;
}

int openRedirect(const Redirect& redirect, int consoleFd, int& fd) {
  switch (deviceOf(redirect.name)) {
    case Device::nul:
      fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      return fd < 0 ? dosErrorOf(errno) : 0;
    case Device::con:
      fd = fcntl(consoleFd, F_DUPFD_CLOEXEC, 3);
      return fd < 0 ? dosErrorOf(errno) : 0;
    case Device::none:
      break;
  }
  HostPath host;
  int error = resolvePath(redirect.name, host);
  if (error != 0) return error;
  if (redirect.kind == RedirectKind::input) return openInput(host, fd);
  return openOutput(host, redirect.kind == RedirectKind::append, fd);
}

}  // namespace

bool applyRedirections(const std::vector<Redirect>& redirects) {
  if (redirects.empty()) return true;
  // CON names the input and output doscmd was given, even after an earlier
  // redirection on the same line has replaced them.
  int consoleIn = fcntl(0, F_DUPFD_CLOEXEC, 3);
  int consoleOut = fcntl(1, F_DUPFD_CLOEXEC, 3);
  bool isDone = true;
  for (const Redirect& redirect : redirects) {
    bool isInput = redirect.kind == RedirectKind::input;
    int fd = -1;
    int error = openRedirect(redirect, isInput ? consoleIn : consoleOut, fd);
    if (error != 0) {
      isDone = refuse(error, redirect);
      break;
    }
    int target = isInput ? 0 : 1;
    if (dup2(fd, target) < 0) {
      isDone = refuse(dosErrorOf(errno), redirect);
      close(fd);
      break;
    }
    close(fd);
  }
  if (consoleIn >= 0) close(consoleIn);
  if (consoleOut >= 0) close(consoleOut);
  return isDone;
}
