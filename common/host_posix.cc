// The host seam for files and processes: every call into POSIX for them is
// here, and every errno becomes a DOS error number in dosErrorOf.
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos_error.h"

int dosErrorOf(int hostErrno) {
  switch (hostErrno) {
    case 0: return errorNone;
    case ENOENT: return errorFileNotFound;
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
    case EIO:
    case ENXIO:
    case ENODEV:
    case ESTALE: return errorDriveNotReady;
    default: return errorAccessDenied;
  }
}

// An ENOENT is "path not found" when a directory on the way is missing,
// "file not found" when only the last name is.
static int missingError(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return errorFileNotFound;
  struct stat st;
  std::string parent = hostPath.substr(0, slash);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return errorPathNotFound;
  return errorFileNotFound;
}

static int errorOfLastCall(const std::string& hostPath) {
  int e = errno;
  return e == ENOENT ? missingError(hostPath) : dosErrorOf(e);
}

HostEntry hostLookUp(const std::string& hostPath) {
  HostEntry entry;
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return entry;
  entry.exists = true;
  entry.isLink = S_ISLNK(st.st_mode);
  if (entry.isLink && stat(hostPath.c_str(), &st) != 0) return entry;  // dangling
  entry.isDirectory = S_ISDIR(st.st_mode);
  entry.isRegular = S_ISREG(st.st_mode);
  entry.isReadOnly = (st.st_mode & S_IWUSR) == 0;
  return entry;
}

int hostListDir(const std::string& hostPath, std::string& names) {
  names.clear();
  DIR* dir = opendir(hostPath.c_str());
  if (dir == nullptr) return errorOfLastCall(hostPath);
  errno = 0;
  while (dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.append(d->d_name);
    names.push_back('\0');
  }
  int error = errno ? dosErrorOf(errno) : 0;
  closedir(dir);
  return error;
}

int hostMakeDir(const std::string& hostPath) {
  return mkdir(hostPath.c_str(), 0777) == 0 ? 0 : errorOfLastCall(hostPath);
}

int hostErase(const std::string& hostPath) {
  return unlink(hostPath.c_str()) == 0 ? 0 : errorOfLastCall(hostPath);
}

int hostChangeDir(const std::string& hostPath) {
  return chdir(hostPath.c_str()) == 0 ? 0 : errorOfLastCall(hostPath);
}

std::string hostWorkingDir() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "";
  return buffer;
}

static int openWith(const std::string& hostPath, int flags, int& handle) {
  for (;;) {
    int fd = open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) {
      handle = fd;
      return 0;
    }
    if (errno != EINTR) return errorOfLastCall(hostPath);
  }
}

int hostOpenRead(const std::string& hostPath, int& handle) {
  return openWith(hostPath, O_RDONLY, handle);
}

int hostOpenReadWrite(const std::string& hostPath, int& handle) {
  return openWith(hostPath, O_RDWR, handle);
}

int hostCreate(const std::string& hostPath, int& handle) {
  int error = openWith(hostPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, handle);
  if (error == 0) return 0;
  // A link at the last name is replaced by a new file: writing through it
  // would empty a file the board may not own.
  struct stat st;
  if (lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (unlink(hostPath.c_str()) != 0) return errorOfLastCall(hostPath);
    return openWith(hostPath, O_WRONLY | O_CREAT | O_EXCL, handle);
  }
  return error;
}

int hostCreateNew(const std::string& hostPath, int& handle) {
  return openWith(hostPath, O_WRONLY | O_CREAT | O_EXCL, handle);
}

long hostRead(int handle, void* buffer, long size) {
  for (;;) {
    ssize_t n = read(handle, buffer, std::size_t(size));
    if (n >= 0) return long(n);
    if (errno != EINTR) return -dosErrorOf(errno);
  }
}

int hostWriteAll(int handle, const void* bytes, long size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = write(handle, at, std::size_t(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return dosErrorOf(errno);
    }
    at += n;
    size -= long(n);
  }
  return 0;
}

int hostFileSize(int handle, long long& size) {
  struct stat st;
  if (fstat(handle, &st) != 0) return dosErrorOf(errno);
  size = (long long)st.st_size;
  return 0;
}

int hostClose(int handle) {
  return close(handle) == 0 || errno == EINTR ? 0 : dosErrorOf(errno);
}

int hostRename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errorOfLastCall(to);
}

static std::string removeAtExit;
// The same path as plain bytes, which a signal handler may read.
static char removeAtExitBytes[PATH_MAX];

void hostRemoveOnExit(const std::string& hostPath) {
  removeAtExit = hostPath;
  // The first byte goes in last, so the handler never sees half a path.
  removeAtExitBytes[0] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (hostPath.empty() || hostPath.size() >= sizeof removeAtExitBytes) return;
  std::memcpy(removeAtExitBytes + 1, hostPath.c_str() + 1, hostPath.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  removeAtExitBytes[0] = hostPath[0];
}

void hostRemoveOnExitNow() {
  if (removeAtExitBytes[0] != '\0') unlink(removeAtExitBytes);
}

bool hostRun(const std::string& program, const std::string& tail) {
  // posix_spawn reports a failed exec itself, and costs less than fork from
  // a process with the C++ run-time loaded: it runs once per command, and a
  // board's DIR files make hundreds of commands.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(tail.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

std::string hostEnv(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

void hostExit(int code) {
  if (!removeAtExit.empty()) unlink(removeAtExit.c_str());
  std::exit(code);
}

// Standard output and error: everything is written, or nothing is left to
// report the failure to.
static void writeStandard(int fd, std::string_view bytes) {
  const char* at = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    at += n;
    size -= std::size_t(n);
  }
}

void hostWriteOutput(std::string_view bytes) { writeStandard(STDOUT_FILENO, bytes); }
void hostWriteError(std::string_view bytes) { writeStandard(STDERR_FILENO, bytes); }

void hostReplaceFile(const std::string& hostPath, std::string_view bytes) {
  int fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  hostWriteAll(fd, bytes.data(), long(bytes.size()));
  close(fd);
}
