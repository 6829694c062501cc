// The host seam for processes: starting a command and waiting for it (the
// runner's end signals passed on to it), running a program in this
// process's place, and what this program image is and is called.
#include "host.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

static HostRunResult notStarted(int spawnError) {
  HostRunResult result;
  result.end = ChildEnd::notStarted;
  result.code = hostErrorOf(spawnError, HostFailure::atStart);
  return result;
}

static long long monotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The runner's way (isEndPassedOn): SIGCHLD and the end signals wait,
// blocked, from before the start, so that one that comes at once still
// reaches the child; the child starts with our mask as it was.
static void startWatchingEnd(posix_spawnattr_t& attributes, sigset_t& watched, sigset_t& oldMask) {
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      sigaddset(&watched, signalNumber);
  }
  sigprocmask(SIG_BLOCK, &watched, &oldMask);
  posix_spawnattr_setsigmask(&attributes, &oldMask);
  short flags = 0;
  posix_spawnattr_getflags(&attributes, &flags);
  posix_spawnattr_setflags(&attributes, short(flags | POSIX_SPAWN_SETSIGMASK));
}

// Waits for the child with SIGCHLD and the `watched` end signals blocked:
// the first end signal is sent on to the child, which then has 5 seconds
// before SIGKILL. `passedOn` is that signal, or 0.
static pid_t waitPassingEnd(pid_t pid, const sigset_t& watched, int& status, int& passedOn) {
  constexpr long long graceMs = 5000;
  long long killAt = 0;
  for (;;) {
    pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited != 0 && !(waited < 0 && errno == EINTR)) return waited;
    siginfo_t info;
    int signalNumber;
    if (passedOn == 0) {
      signalNumber = sigwaitinfo(&watched, &info);
    } else {
      long long left = killAt - monotonicMs();
      if (left <= 0) {
        kill(pid, SIGKILL);
        do waited = waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);
        return waited;
      }
      timespec limit = {time_t(left / 1000), long(left % 1000) * 1000000L};
      signalNumber = sigtimedwait(&watched, &info, &limit);
    }
    if ((signalNumber == SIGTERM || signalNumber == SIGHUP) && passedOn == 0) {
      passedOn = signalNumber;
      kill(pid, signalNumber);
      killAt = monotonicMs() + graceMs;
    }
    // SIGCHLD, the time up or an interruption: look at the child again.
  }
}

// The signal taken from the queue is made pending again, and reaches our
// own handler once the mask is back.
static void stopWatchingEnd(int passedOn, const sigset_t& oldMask) {
  if (passedOn != 0) raise(passedOn);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
}

// The command hostRun waits for (0: none), for a handler that ends the
// program at once.
static volatile std::sig_atomic_t runningChild = 0;

HostRunResult hostRun(const std::string& program, const std::vector<std::string>& arguments,
                      HostRunWay way) {
  std::vector<char*> argv = hostArgumentVector(arguments);

  // Started with SIGCHLD ignored, the kernel would reap the child itself and
  // never say that it ended: there would be nothing to wait for.
  signal(SIGCHLD, SIG_DFL);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t watched, oldMask;
  if (way.isEndPassedOn) startWatchingEnd(attributes, watched, oldMask);
  // posix_spawn reports a failed exec itself, and costs less than fork from
  // a process with the C++ run-time loaded: it runs once per command, and a
  // board's DIR files make hundreds of commands. A file the kernel cannot
  // start (ENOEXEC) is not handed to /bin/sh: only real programs run.
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error == 0) runningChild = std::sig_atomic_t(pid);
  HostRunResult result = notStarted(error);
  int passedOn = 0;
  if (error == 0) {
    int status = 0;
    pid_t waited;
    if (way.isEndPassedOn) {
      waited = waitPassingEnd(pid, watched, status, passedOn);
    } else {
      do waited = waitpid(pid, &status, 0);
      while (waited < 0 && errno == EINTR);
    }
    if (waited < 0) {
      result.end = ChildEnd::exited;
      result.code = 1;
    } else if (WIFSIGNALED(status)) {
      result.end = ChildEnd::killed;
      result.code = WTERMSIG(status);
    } else {
      result.end = ChildEnd::exited;
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
  }
  runningChild = 0;
  if (way.isEndPassedOn) stopWatchingEnd(passedOn, oldMask);
  return result;
}

void hostKillRunningChildNow() {
  if (runningChild > 0) kill(pid_t(runningChild), SIGKILL);
}

int hostRunInPlace(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = hostArgumentVector(arguments);
  execve(program.c_str(), argv.data(), environ);
  return notStarted(errno).code;
}

bool hostIsOwnImage(const std::string& hostPath) {
  struct stat self, found;
  return stat("/proc/self/exe", &self) == 0 && stat(hostPath.c_str(), &found) == 0 && self.st_dev == found.st_dev &&
         self.st_ino == found.st_ino;
}

void hostNameProcessAfter(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  // The kernel keeps 15 bytes of it, as exec does.
  prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

