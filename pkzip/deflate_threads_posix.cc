// How many workers deflate may use, from the host: the cores this process
// may run on, which taskset and cgroup cpusets narrow, not the machine's;
// and how many files it may hold open, from the limit the program was given.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "deflate_chunks.h"

namespace {

// More workers than this only hold memory: the caller's one thread that
// reads and writes is the limit by then.
constexpr int mostThreads = 64;

std::size_t filesAllowed = SIZE_MAX;

}  // namespace

int deflateThreadCount() {
  if (const char* text = std::getenv("KESTREL_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1) return int(n < mostThreads ? n : mostThreads);
  }
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  int n = CPU_COUNT(&cores);
  return n < 1 ? 1 : n > mostThreads ? mostThreads : n;
}

void setDeflateFiles(long long openFilesLimit) {
  if (openFilesLimit < 0) {
    filesAllowed = SIZE_MAX;
    return;
  }
  // Under a tight limit the program's own handles are fewer than the
  // allowance (a handful while the files are read): half the limit
  // still leaves them room, and a file that finds no handle free waits
  // for one of deflate's own to be closed.
  std::size_t limit = std::size_t(openFilesLimit);
  std::size_t held = limit > 2 * deflateCallerHandles ? deflateCallerHandles : limit / 2;
  filesAllowed = std::max<std::size_t>(1, limit - held);
}

std::size_t deflateFilesAllowed() { return filesAllowed; }
