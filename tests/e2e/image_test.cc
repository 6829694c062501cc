// The one program image (image/): pkzip called in doscmd's process finds the
// process as pkzip started from the same file would. Seen from /proc while
// it waits for the archive's lock: the same handles beyond the standard
// three, the same signal actions and mask, the same name, environment and
// working directory.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// What a program can find out about its own process.
struct ProcessView {
  std::string name;                  // comm
  std::vector<std::string> signals;  // the SigBlk, SigIgn and SigCgt lines
  std::vector<std::string> handles;  // "N -> target" for each handle from 3 on
  std::vector<std::string> environment;  // but for the run's own temporary folder
  std::string workDir;
  bool isWaitingOnArchive = false;   // a handle on the archive is open
};

std::string linkTarget(const std::string& path) {
  std::error_code error;
  std::string target = std::filesystem::read_symlink(path, error).string();
  // A pipe's or socket's number differs from run to run; its kind does not.
  if (std::size_t open = target.find(":["); open != std::string::npos && target.rfind("anon_inode", 0) != 0)
    target.erase(open + 1);
  return target;
}

ProcessView viewOf(int pid, const std::string& archive) {
  std::string proc = "/proc/" + std::to_string(pid);
  ProcessView view;
  view.name = readFile(proc + "/comm");
  std::string status = readFile(proc + "/status");
  for (std::string_view rest = status; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    for (const char* key : {"SigBlk:", "SigIgn:", "SigCgt:"})
      if (line.rfind(key, 0) == 0) view.signals.emplace_back(line);
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::string number = entry.path().filename().string();
    if (std::stoi(number) < 3) continue;
    std::string target = linkTarget(entry.path().string());
    if (target == archive) view.isWaitingOnArchive = true;
    view.handles.push_back(number + " -> " + target);
  }
  std::sort(view.handles.begin(), view.handles.end());
  // The test support gives each run a temporary HOME, with the screen dump
  // and transcript in it: those differ between any two runs.
  std::vector<std::string> variables;
  std::string home;
  std::string environ = readFile(proc + "/environ");
  for (std::size_t start = 0; start < environ.size();) {
    std::size_t end = environ.find('\0', start);
    if (end == std::string::npos) end = environ.size();
    variables.push_back(environ.substr(start, end - start));
    if (variables.back().rfind("HOME=", 0) == 0) home = variables.back().substr(5);
    start = end + 1;
  }
  for (const std::string& v : variables)
    if (home.empty() || v.find(home) == std::string::npos) view.environment.push_back(v);
  view.workDir = linkTarget(proc + "/cwd");
  return view;
}

}  // namespace

TEST(Image, ACalledProgramFindsTheProcessAsAStartedOneWould) {
  TempDir dir;
  std::string c = dir.path("c"), b = dir.path("b"), tools = dir.path("tools");
  for (const std::string& d : {c, b, tools}) makeDirs(d);
  writeFile(c + "/F.TXT", "some text\r\n");
  std::string pkzip = tools + "/PKZIP.EXE";
  std::error_code error;
  std::filesystem::create_symlink(binPath("pkzip"), pkzip, error);
  ASSERT_FALSE(error);
  std::string archive = b + "/T.ZIP";
  RunOptions make = pkzipOptions("C=" + c + ";B=" + b, {"-a", "B:\\T.ZIP", "C:\\F.TXT"}, c);
  ASSERT_EQ(0, runProgram(make).exitCode);
  // Held by the test, so that each run waits, with a handle on the archive.
  int held = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, flock(held, LOCK_EX));

  // Both through a shell that ignores SIGHUP, as nohup would start them:
  // the ignored signal must reach pkzip either way.
  auto viewWhileWaiting = [&](const std::vector<std::string>& programAndArgs, RunResult& result) {
    RunOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "trap '' HUP; exec \"$@\"", "sh"};
    o.args.insert(o.args.end(), programAndArgs.begin(), programAndArgs.end());
    o.workDir = c;
    o.drives = "C=" + c + ";B=" + b;
    o.env = {"PATH=" + tools + ":/usr/bin:/bin", "KESTREL_PKZIP_WAIT=60"};
    o.timeoutSeconds = 30;
    ProcessView seen, before;
    o.whileRunning = [&](const RunningProgram& p) {
      if (seen.isWaitingOnArchive) return;
      ProcessView now = viewOf(p.pid, archive);
      // The archive's handle opens a moment before the wait for its lock
      // starts, while a folder's handle of the walk may still be closing:
      // the process has settled when two looks 10 ms apart agree.
      bool isSettled = now.isWaitingOnArchive && now.handles == before.handles && now.signals == before.signals;
      before = now;
      if (!isSettled) return;
      seen = now;
      kill(p.pid, SIGTERM);
    };
    result = runProgram(o);
    return seen;
  };
  RunResult alone, called;
  ProcessView started = viewWhileWaiting({pkzip, "-a", "B:\\T.ZIP", "C:\\F.TXT"}, alone);
  ProcessView inProcess =
      viewWhileWaiting({binPath("doscmd"), "/C PKZIP.EXE -a B:\\T.ZIP C:\\F.TXT >B:\\OUT"}, called);
  close(held);

  ASSERT_TRUE(started.isWaitingOnArchive) << alone.output << alone.errors;
  ASSERT_TRUE(inProcess.isWaitingOnArchive) << called.errors;
  EXPECT_EQ(255, alone.exitCode);
  EXPECT_EQ(255, called.exitCode);
  EXPECT_EQ("PKZIP.EXE\n", started.name);
  EXPECT_EQ(started.name, inProcess.name);
  EXPECT_EQ(started.signals, inProcess.signals);
  EXPECT_EQ(started.handles, inProcess.handles);
  EXPECT_EQ(started.environment, inProcess.environment);
  EXPECT_EQ(started.workDir, inProcess.workDir);
}
