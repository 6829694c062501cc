// The rest of the host seam: the environment, the local time and the ZIP
// time stamps made from it, and the table of handles (its limit, room made
// in it at once, the standard handles filled).
#include "host.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

std::string hostEnv(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

bool hostIsEnvSet(const char* name) { return getenv(name) != nullptr; }

int hostSetEnv(const char* name, const std::string& value) {
  int result = value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);
  return result == 0 ? 0 : hostErrorOf(errno);
}

std::uint32_t dosTimeOf(long long unixSeconds) {
  time_t t = time_t(unixSeconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 5 | 1u) << 16;
  if (tm.tm_year > 207) return std::uint32_t((127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u));
  std::uint32_t date = std::uint32_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // Cut down to even seconds, the way the stamp is written when a file is
  // added, so that a file compared with its own entry is never newer.
  std::uint32_t time = std::uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

void settleTimeZone() {
  // With TZ unset the C library looks at /etc/localtime again on every time
  // conversion, and the archiver converts the time of every file it may
  // add: naming the same file once makes that a single read.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
}

long long hostClockNow() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (long long)now.tv_sec;
}

HostLocalTime hostLocalTimeOf(long long unixSeconds) {
  time_t t = time_t(unixSeconds);
  struct tm tm;
  HostLocalTime local;
  if (localtime_r(&t, &tm) == nullptr) return local;
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  local.utcOffsetSeconds = tm.tm_gmtoff;
  return local;
}

void hostReserveHandles(int count) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(count) > limit.rlim_cur)
    count = int(limit.rlim_cur);
  // A handle taken at the top grows the table, which never shrinks again.
  int handle = count > 1 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, count - 1) : -1;
  if (handle >= 0) close(handle);
}

void hostReturnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

long long hostOpenFilesLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return limit.rlim_cur > rlim_t(LLONG_MAX) ? -1 : (long long)(limit.rlim_cur);
}

void hostFillStandardHandles() {
  for (;;) {
    int handle = open("/dev/null", O_RDWR | O_NOCTTY);
    if (handle < 0) return;
    if (handle > 2) {
      close(handle);
      return;
    }
  }
}

