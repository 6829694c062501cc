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
// write bit is clear: the file layer keeps read-only files for root too. A
// link that leads outside the drives is not there: as the file layer does,
// a new file takes its place.
int openOutput(const HostPath& host, bool isAppend, int& fd) {
  if (int refused = mayReplace(host, LinkRule::linkRefused); refused != 0) return refused;
  if (!host.exists && hostLookUp(host.path).isLink) return hostCreate(host.path, fd);
  return hostOpenWrite(host.path, isAppend, fd);
}

int openInput(const HostPath& host, int& fd) {
  if (!host.exists) return errorFileNotFound;
  return hostOpenRead(host.path, fd);
}

// `fd` stays -1 for CON: the input or output doscmd was given stays in place.
int openRedirect(const Redirect& redirect, int& fd) {
  switch (deviceOf(redirect.name)) {
    case Device::nul: return hostOpenReadWrite("/dev/null", fd);
    case Device::con: return 0;
    case Device::none: break;
  }
  HostPath host;
  int error = resolvePath(redirect.name, host);
  if (error != 0) return error;
  if (redirect.kind == RedirectKind::input) return openInput(host, fd);
  return openOutput(host, redirect.kind == RedirectKind::append, fd);
}

bool apply(const Redirect& redirect) {
  int fd = -1;
  if (int error = openRedirect(redirect, fd); error != 0) return refuse(error, redirect);
  if (fd < 0) return true;
  int error = hostPutInPlace(fd, redirect.kind == RedirectKind::input ? 0 : 1);
  hostClose(fd);
  return error == 0 || refuse(error, redirect);
}

}  // namespace

// The input goes first: opening it changes nothing, so when it fails the
// output file has not been emptied.
bool applyRedirections(const std::vector<Redirect>& redirects) {
  for (bool isInput : {true, false})
    for (const Redirect& redirect : redirects)
      if ((redirect.kind == RedirectKind::input) == isInput && !apply(redirect)) return false;
  return true;
}
