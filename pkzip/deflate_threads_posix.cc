// How many workers deflate may use, from the host: the cores this process
// may run on, which taskset and cgroup cpusets narrow, not the machine's.
#include <sched.h>

#include <cstdlib>

#include "pkzip.h"

namespace {

// More workers than this only hold memory: the caller's one thread that
// reads and writes is the limit by then.
constexpr int mostThreads = 64;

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
