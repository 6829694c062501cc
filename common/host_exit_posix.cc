// The ways out of a program: the half-made files that must not outlive it,
// removed by hostExit or at once by a signal handler, and the exit itself.
#include "host.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// A file to remove on the way out, by path for hostExit and as plain bytes,
// which a signal handler may read.
struct RemovedAtEnd {
  std::string path;
  char bytes[PATH_MAX];
};
static RemovedAtEnd removeAtExit, removeOnBreak;

static void setRemoved(RemovedAtEnd& removed, const std::string& hostPath) {
  removed.path = hostPath;
  // The first byte goes in last, so the handler never sees half a path.
  removed.bytes[0] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (hostPath.empty() || hostPath.size() >= sizeof removed.bytes) return;
  std::memcpy(removed.bytes + 1, hostPath.c_str() + 1, hostPath.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  removed.bytes[0] = hostPath[0];
}

void hostRemoveOnExit(const std::string& hostPath) { setRemoved(removeAtExit, hostPath); }

void hostRemoveOnBreak(const std::string& hostPath) { setRemoved(removeOnBreak, hostPath); }

void hostRemoveOnExitNow() {
  if (removeAtExit.bytes[0] != '\0') unlink(removeAtExit.bytes);
  if (removeOnBreak.bytes[0] != '\0') unlink(removeOnBreak.bytes);
}

void hostExit(int code) {
  // Walked as every erasing is; only a signal handler's removal goes by name.
  if (!removeAtExit.path.empty()) hostErase(removeAtExit.path);
  if (code == exitBreak && !removeOnBreak.path.empty()) hostErase(removeOnBreak.path);
  std::exit(code);
}
