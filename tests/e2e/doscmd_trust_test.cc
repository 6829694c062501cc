// doscmd facing what a board's users put on its drives: uploaded files that
// look like programs, redirections written twice or inside quotes, a request
// to end while its program works, and the program in doscmd's own process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "e2e_support.h"

namespace {

// C: is the board directory doscmd runs in, where uploads land; B: the
// backup folder; tools and later are host folders for PATH.
struct Site {
  TempDir dir;
  std::string c = dir.path("c"), b = dir.path("b"), tools = dir.path("tools"), later = dir.path("later");
  std::string path = tools + ":/usr/bin:/bin";
  Site() {
    for (const std::string& d : {c, b, tools, later}) makeDirs(d);
  }
  RunOptions options(std::vector<std::string> args) const {
    RunOptions o;
    o.program = "doscmd";
    o.args = std::move(args);
    o.workDir = c;
    o.drives = "C=" + c + ";B=" + b;
    o.env = {"PATH=" + path};
    o.timeoutSeconds = 20;
    return o;
  }
  RunResult run(std::vector<std::string> args) const { return runProgram(options(std::move(args))); }
};

// An executable file that is not a program: no ELF header, no #! line.
void writeNonProgram(const std::string& hostPath, const std::string& bytes) {
  writeFile(hostPath, bytes);
  chmod(hostPath.c_str(), 0755);
}

TEST(DoscmdTrust, OnlyARealProgramAlongPathRuns) {
  struct Case {
    const char* name;
    std::function<void(Site&)> setUp;
    const char* path;  // PATH before the usual ones ("" leaves it as is)
    const char* tail;
    int exitCode;
    const char* out;  // B:\OUT afterwards
  };
  const char* bad = "Bad command or file name\r\n";
  auto realPkzip = [](Site& s) { writeScript(s.tools + "/pkzip", "echo \"real:$*\"\n"); };
  const Case cases[] = {
      {"an uploaded PKZIP.BAT in the current directory",
       [&](Site& s) {
         realPkzip(s);
         writeScript(s.c + "/PKZIP.BAT", "echo planted\n");
       },
       "", "/C PKZIP -u X >B:\\OUT", 0, "real:-u X\n"},
      {"an uploaded pkzip in the current directory",
       [&](Site& s) {
         realPkzip(s);
         writeScript(s.c + "/pkzip", "echo planted\n");
       },
       "", "/C PkZip -u X >B:\\OUT", 0, "real:-u X\n"},
      {"an empty entry of PATH is not the current directory",
       [](Site& s) { writeScript(s.c + "/uploaded", "echo planted\n"); }, ":", "/C uploaded >B:\\OUT", 1,
       bad},
      {"nor is a relative entry",
       [](Site& s) { writeScript(s.c + "/uploaded", "echo planted\n"); }, ".:", "/C uploaded >B:\\OUT", 1,
       bad},
      {"an executable text on PATH is no program",
       [](Site& s) { writeNonProgram(s.tools + "/dosbat", "echo ran by a shell\r\n"); }, "",
       "/C dosbat >B:\\OUT", 1, bad},
      {"a DOS batch file on PATH is passed over for a program later on PATH",
       [](Site& s) {
         writeNonProgram(s.tools + "/TWICE.BAT", "@echo off\r\necho batch\r\n");
         writeScript(s.later + "/twice", "echo program\n");
       },
       "LATER", "/C twice >B:\\OUT", 0, "program\n"},
      {"a named path that is no program",
       [](Site& s) { writeNonProgram(s.c + "/BIN/TOOL", "echo ran by a shell\n"); }, "",
       "/C C:\\BIN\\TOOL >B:\\OUT", 1, bad},
      {"a named path that is a program", [](Site& s) { writeScript(s.c + "/BIN/TOOL", "echo tool:$*\n"); },
       "", "/C C:\\BIN\\TOOL a >B:\\OUT", 0, "tool:a\n"},
      {"a program binary on PATH", [](Site&) {}, "", "/C expr 6 * 7 >B:\\OUT", 0, "42\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    c.setUp(site);
    std::string first = c.path;
    if (first == "LATER") first = site.tools + ":" + site.later + ":";
    site.path = first + site.path;
    RunResult r = site.run({c.tail});
    EXPECT_EQ(c.exitCode, r.exitCode) << r.errors;
    EXPECT_EQ(c.out, readFile(site.b + "/OUT"));
    EXPECT_EQ("", r.output);
  }
}

TEST(DoscmdTrust, OnlyTheLastRedirectionOfEachDirectionIsOpenedAndQuotesHoldText) {
  struct Case {
    const char* tail;
    int exitCode;
    const char* output;  // standard output
    const char* a;       // B:\A afterwards; it holds "keep\r\n" before
    const char* out;     // B:\OUT afterwards; none before
  };
  const Case cases[] = {
      {"/C ECHO x >B:\\A >B:\\OUT", 0, "", "keep\r\n", "x  \r\n"},
      {"/C ECHO x >>B:\\A >B:\\OUT", 0, "", "keep\r\n", "x  \r\n"},
      {"/C ECHO x >B:\\A >>B:\\OUT", 0, "", "keep\r\n", "x  \r\n"},
      {"/C ECHO x >Q:\\NOPE >B:\\OUT", 0, "", "keep\r\n", "x  \r\n"},  // never opened
      {"/C ECHO \"a>b\"", 0, "\"a>b\"\r\n", "keep\r\n", ""},
      {"/C ECHO \"a<b\" \"|\" \">>B:\\A\" >B:\\OUT", 0, "", "keep\r\n", "\"a<b\" \"|\" \">>B:\\A\" \r\n"},
      {"/C ECHO \"open >B:\\A", 0, "\"open >B:\\A\r\n", "keep\r\n", ""},  // to the end of the line
      {"/C sort <B:\\NOFILE <B:\\IN >B:\\OUT", 0, "", "keep\r\n", "a\nb\n"},
      // The input is opened first: when it fails, the output is left alone.
      {"/C sort >B:\\A <B:\\NOFILE", 1, "", "keep\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Site site;
    writeFile(site.b + "/A", "keep\r\n");
    writeFile(site.b + "/IN", "b\na\n");
    RunResult r = site.run({c.tail});
    EXPECT_EQ(c.exitCode, r.exitCode) << r.errors;
    EXPECT_EQ(c.output, r.output);
    EXPECT_EQ(c.a, readFile(site.b + "/A"));
    EXPECT_EQ(c.out, readFile(site.b + "/OUT"));
    // Nothing was made of a quoted piece of text.
    EXPECT_FALSE(fileExists(site.c + "/b\""));
    EXPECT_FALSE(fileExists(site.c + "/\""));
  }
}

// A program that notes which request to end reached it, then ends with a
// code of its own for it.
const char workerBody[] =
    "trap 'echo TERM >>\"$MARK\"; exit 5' TERM\n"
    "trap 'echo HUP >>\"$MARK\"; exit 6' HUP\n"
    "trap 'echo INT >>\"$MARK\"; exit 4' INT\n"
    "echo $$ >\"$PIDFILE.new\" && mv \"$PIDFILE.new\" \"$PIDFILE\"\n"
    "while :; do sleep 0.05; done\n";

bool isAlive(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

TEST(DoscmdTrust, ARequestToEndReachesTheProgramAndDoscmdEndsAfterIt) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent to doscmd one after the other
    bool isHangUpIgnored;      // SIGHUP ignored by whoever started doscmd
    int exitCode;
    const char* mark;          // what the program noted
  };
  const Case cases[] = {
      {"SIGTERM", {SIGTERM}, false, 5, "TERM\n"},
      {"SIGHUP", {SIGHUP}, false, 6, "HUP\n"},
      {"SIGINT sent by a process", {SIGINT}, false, 4, "INT\n"},
      // Ignored at the start, a hang-up stays ignored for doscmd and its
      // program alike; the SIGTERM after it is what ends them.
      {"SIGHUP ignored at the start", {SIGHUP, SIGTERM}, true, 5, "TERM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    writeScript(site.tools + "/worker", workerBody);
    std::string mark = site.dir.path("mark"), pidFile = site.dir.path("pid");
    RunOptions o = site.options({"/C worker >NUL"});
    o.env.push_back("MARK=" + mark);
    o.env.push_back("PIDFILE=" + pidFile);
    if (c.isHangUpIgnored) {
      o.program = "/bin/sh";
      o.args = {"-c", "trap '' HUP; exec \"$0\" \"$@\"", binPath("doscmd"), "/C worker >NUL"};
    }
    auto sent = std::make_shared<bool>(false);
    std::vector<int> signals = c.signals;
    o.whileRunning = [=](const RunningProgram& p) {
      if (*sent || readFile(pidFile).empty()) return;
      for (int s : signals) kill(p.pid, s);
      *sent = true;
    };
    RunResult r = runProgram(o);
    ASSERT_TRUE(*sent);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.errors;
    EXPECT_EQ(c.mark, readFile(mark));
    int worker = std::stoi(readFile(pidFile));
    EXPECT_FALSE(isAlive(worker)) << "the program outlived doscmd";
    if (isAlive(worker)) kill(worker, SIGKILL);
  }
}

// doscmd started by the test itself, with fork, exec and wait as the runner
// starts it, so that the wait shows what the runner sees: the process it
// started and how that process ended. The signals in `ignored` are ignored
// when doscmd starts, SIGPIPE is at its default otherwise.
struct DirectRun {
  int pid = -1;
  int status = -1;  // as waitpid gives it
};
DirectRun runDirectly(const Site& site, const std::string& tail, const std::vector<int>& ignored = {}) {
  std::string program = binPath("doscmd");
  std::string path = "PATH=" + site.path, drives = "KESTREL_DRIVES=C=" + site.c + ";B=" + site.b;
  char* env[] = {path.data(), drives.data(), nullptr};
  std::string tailCopy = tail;
  char* argv[] = {program.data(), tailCopy.data(), nullptr};
  DirectRun run;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // the harness ignores it
    for (int s : ignored) signal(s, SIG_IGN);
    // Nothing may hang: the alarm outlives the exec and ends a stuck run.
    alarm(20);
    if (chdir(site.c.c_str()) != 0) _exit(121);
    execve(program.c_str(), argv, env);
    _exit(127);
  }
  run.pid = int(pid);
  while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

TEST(DoscmdTrust, TheProgramRunsInDoscmdsPlaceAndEndsAsItEnds) {
  struct Case {
    const char* end;  // the program's last line
    bool isKilled;
    int code;  // the exit code, or the signal that ended it
  };
  // Before the program took doscmd's place, a program ended by a signal
  // made doscmd exit with 128 plus its number.
  const Case cases[] = {
      {"exit 7", false, 7},
      {"kill -TERM $$", true, SIGTERM},
      {"kill -KILL $$", true, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    Site site;
    writeScript(site.tools + "/report", std::string("echo \"$$ $PPID\"\n") + c.end + "\necho not ended\n");
    DirectRun run = runDirectly(site, "/C report >B:\\OUT");
    // The program's process is the one the test started as doscmd.
    EXPECT_EQ(std::to_string(run.pid) + " " + std::to_string(getpid()) + "\n", readFile(site.b + "/OUT"));
    if (c.isKilled) {
      ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
      EXPECT_EQ(c.code, WTERMSIG(run.status));
    } else {
      ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
      EXPECT_EQ(c.code, WEXITSTATUS(run.status));
    }
  }
}

TEST(DoscmdTrust, TheProgramGetsABrokenPipeAsDoscmdWasStartedWithIt) {
  // `yes` writes into a pipe whose reader is gone: by default SIGPIPE ends
  // it (141 in the shell), ignored it sees a failed write and exits 1.
  struct Case {
    const char* name;
    std::vector<int> ignored;
    const char* out;
  };
  const Case cases[] = {
      {"SIGPIPE at its default", {}, "yes:141\n"},
      {"SIGPIPE ignored at the start", {SIGPIPE}, "yes:1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    writeScript(site.tools + "/piper", "exec 3>&1\n{ yes; echo \"yes:$?\" >&3; } 2>/dev/null | true\n");
    DirectRun run = runDirectly(site, "/C piper >B:\\OUT", c.ignored);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(c.out, readFile(site.b + "/OUT"));
  }
}

}  // namespace
