// The one table of errno rules: every errno the host seam meets becomes a
// DOS error number here.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "dos_error.h"
#include "host.h"
#include "host_walk.h"

int hostErrorOf(int hostErrno, HostFailure where) {
  switch (hostErrno) {
    case 0: return errorNone;
    case ENOENT: return where == HostFailure::onTheWay ? errorPathNotFound : errorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return errorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case ETXTBSY:
    case EBUSY: return errorAccessDenied;
    case EROFS: return errorWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return errorDiskFull;
    case EBADF: return errorFileNotOpen;
    // No process could be made; for a file, no memory is no reason given.
    case EAGAIN:
    case ENOMEM: return where == HostFailure::atStart ? errorNotEnoughMemory : errorAccessDenied;
    // No handle free: this process's table or the system's is full, which
    // is not the file's fault and says nothing about its rights.
    case EMFILE:
    case ENFILE: return errorTooManyOpenFiles;
    case EIO:
    case ENXIO: return where == HostFailure::atOpen ? errorAccessDenied : errorDriveNotReady;
    case ENODEV:
    case ESTALE: return errorDriveNotReady;
    default: return errorAccessDenied;
  }
}

namespace {

// Where an ENOENT at `hostPath` failed: on the way when a directory on the
// way is missing, at the name when only the last name is.
HostFailure whereMissing(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return HostFailure::atName;
  struct stat st;
  std::string parent = hostPath.substr(0, slash);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return HostFailure::onTheWay;
  return HostFailure::atName;
}

}  // namespace

int errorOfLastCall(const std::string& hostPath, HostFailure where) {
  int e = errno;
  return hostErrorOf(e, e == ENOENT ? whereMissing(hostPath) : where);
}

