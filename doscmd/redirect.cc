// Opening the files of a command's redirections and putting them in place of
// standard input and output, so that ECHO and a started program both use them.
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
  hostWriteError(message);
  return false;
}

// Nothing is written through a symbolic link, nor into a file whose owner
// write bit is clear: the file layer keeps read-only files for root too.
int openOutput(const HostPath& host, bool isAppend, int& fd) {
  if (int refused = mayReplace(host, LinkRule::linkRefused); refused != 0) return refused;
  return hostOpenWrite(host.path, isAppend, fd);
}

int openInput(const HostPath& host, int& fd) {
  if (!host.exists) return errorFileNotFound;
  return hostOpenRead(host.path, fd);
}

int openRedirect(const Redirect& redirect, int consoleFd, int& fd) {
  switch (deviceOf(redirect.name)) {
    case Device::nul: return hostOpenReadWrite("/dev/null", fd);
    case Device::con: return hostDuplicate(consoleFd, fd);
    case Device::none: break;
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
  int consoleIn = -1, consoleOut = -1;
  hostDuplicate(0, consoleIn);
  hostDuplicate(1, consoleOut);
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
    if (int error = hostPutInPlace(fd, target); error != 0) {
      isDone = refuse(error, redirect);
      hostClose(fd);
      break;
    }
    hostClose(fd);
  }
  if (consoleIn >= 0) hostClose(consoleIn);
  if (consoleOut >= 0) hostClose(consoleOut);
  return isDone;
}
