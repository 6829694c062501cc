// The host seam for advisory locks between processes: taking one on an open
// file, and asking the kernel's table of locks (/proc/locks) whether some
// process holds one, without taking it.
#include "host.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos_error.h"

int hostTryLock(int handle) {
  for (;;) {
    if (flock(handle, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EWOULDBLOCK) return errorAccessDenied;
    if (errno != EINTR) return hostErrorOf(errno);
  }
}

bool hostIsLockHeld(const std::string& hostPath, int* holderId) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return false;
  // Each line: "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE START END", the
  // device numbers in hex; a waiter's line has "->" after the number.
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                (unsigned long long)st.st_ino);
  int handle = -1;
  if (hostOpenRead("/proc/locks", handle) != 0) return false;
  std::string table;
  char buffer[4096];
  for (long n; (n = hostRead(handle, buffer, sizeof buffer)) > 0;) table.append(buffer, std::size_t(n));
  hostClose(handle);
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    start = end + 1;
    if (line.find("->") != std::string::npos || line.find(" FLOCK ") == std::string::npos) continue;
    std::size_t at = line.find(std::string(" ") + wanted + " ");
    if (at == std::string::npos) continue;
    if (holderId != nullptr) {
      // The number just before the device and inode.
      std::size_t end = at;
      std::size_t start = line.rfind(' ', end - 1);
      *holderId = start == std::string::npos ? 0 : std::atoi(line.c_str() + start + 1);
    }
    return true;
  }
  return false;
}

