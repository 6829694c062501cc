// The few host calls of the archiver that common/host.h does not offer: file
// facts with their inode, local time, and the signals that must not leave a
// half-written archive behind.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <csignal>
#include <cstdlib>

#include "pkzip.h"

FileFacts lookUpFile(const std::string& hostPath) {
  FileFacts facts;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return facts;
  facts.exists = true;
  facts.isRegular = S_ISREG(st.st_mode);
  facts.isDirectory = S_ISDIR(st.st_mode);
  facts.size = st.st_size;
  facts.mtime = st.st_mtim.tv_sec;
  facts.mtimeNanoseconds = st.st_mtim.tv_nsec;
  facts.mode = st.st_mode;
  facts.device = st.st_dev;
  facts.inode = st.st_ino;
  return facts;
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
  // conversion, and libzip converts the stamp of every entry when it opens
  // an archive: naming the same file once makes that a single read.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
}

static volatile std::sig_atomic_t interrupted = 0;

static void noteInterrupt(int) { interrupted = 1; }

void catchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = noteInterrupt;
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
}

bool interruptRequested() { return interrupted != 0; }
