// The break: the one flag that Ctrl-C, SIGTERM and SIGHUP set, in every
// program, and the helper programs' way of catching them (the console has
// its own, in console_posix.cc).
#include "host.h"

#include <signal.h>

#include <atomic>

// An atomic, not a volatile sig_atomic_t: besides the handler and the main
// thread, pkzip's copying thread looks at it.
static std::atomic<int> breakFlag{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void hostNoteBreak() { breakFlag.store(1, std::memory_order_relaxed); }

bool hostBreakRequested() { return breakFlag.load(std::memory_order_relaxed) != 0; }

static void onBreak(int) { hostNoteBreak(); }

void hostCatchBreaks() {
  struct sigaction action = {};
  action.sa_handler = onBreak;
  sigemptyset(&action.sa_mask);
  // Restart interrupted reads and writes: the flag is looked at between
  // blocks of the archive, where giving up leaves nothing behind.
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started us (nohup, a background job)
    // stays ignored: it would not have stopped us either.
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit (ulimit -f) a write fails with EFBIG, which ends
  // the run as a full disk does, temporary file removed, instead of a kill.
  signal(SIGXFSZ, SIG_IGN);
}

