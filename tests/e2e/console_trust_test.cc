// The console under what a server does to a nightly run: a reader that goes
// away (`kestrel | head -1`), signals its starter ignores (nohup), and test
// settings that name a planted link or FIFO.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runner_board.h"

namespace {

// Runs `program` with its standard output a pipe whose reading end is closed
// before it starts, so that every write it makes meets a broken pipe.
RunOptions intoClosedPipe(RunOptions o) {
  std::vector<std::string> args = {
      "-c",
      "import os, signal, sys\n"
      "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "os.dup2(w, 1)\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n",
      binPath(o.program)};
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.program = "/usr/bin/python3";
  o.args = args;
  return o;
}

bool endsWith(const std::vector<std::string>& events, const std::string& last) {
  return !events.empty() && events.back() == last;
}

}  // namespace

TEST(ConsoleTrust, ClosedStandardOutputLetsTheRunGoOnToItsNormalEnd) {
  Board board;
  board.addAreas();
  board.writeConfig();
  RunOptions o = intoClosedPipe(board.options());
  RunResult r = runProgram(o);
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_TRUE(endsWith(shortEvents(r), "exit 0"));
  EXPECT_TRUE(hasText(r, "Backup Complete")) << "the whole run, not cut off at the first write";
  EXPECT_TRUE(zipTestsClean(board.b("BBSFILES.ZIP")));
  EXPECT_EQ(logHeader, readFile(board.b("KESTR541.LOG")).substr(0, logHeader.size()));
}

TEST(ConsoleTrust, SignalsIgnoredAtStartStayIgnored) {
  // As under nohup, or a job its shell started with them ignored: a hang-up
  // (or the others) arriving in a pause must not end the night's run.
  RunnerSite site;
  site.writeConfig();
  RunOptions o = site.options();
  o.fast = false;
  o.program = "/bin/sh";
  o.args = {"-c", "trap '' HUP TERM INT; exec \"$0\"", binPath("kestrel")};
  bool sent = false;
  o.whileRunning = [&sent](const RunningProgram& p) {
    if (sent || !p.transcriptHas("{\"e\":\"pause\",\"ms\":1500}")) return;
    for (int signalNumber : {SIGHUP, SIGTERM, SIGINT}) kill(p.pid, signalNumber);
    sent = true;
  };
  RunResult r = runProgram(o);
  ASSERT_TRUE(sent);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("^C"));
  EXPECT_TRUE(endsWith(shortEvents(r), "exit 0"));
}

TEST(ConsoleTrust, TestSettingsNeverWriteThroughALink) {
  struct LinkCase {
    const char* name;
    const char* setting;
    bool targetExists;
  };
  const LinkCase cases[] = {
      {"screen dump, link to a file", "KESTREL_SCREEN_DUMP", true},
      {"screen dump, dangling link", "KESTREL_SCREEN_DUMP", false},
      {"transcript, link to a file", "KESTREL_TRANSCRIPT", true},
      {"transcript, dangling link", "KESTREL_TRANSCRIPT", false},
  };
  const std::string precious = "root:x:0:0::/root:/bin/sh\n";
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerSite site;
    std::string target = site.tmp.path("elsewhere/precious");
    makeDirs(site.tmp.path("elsewhere"));
    if (c.targetExists) writeFile(target, precious);
    std::string link = site.tmp.path("planted");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    RunOptions o = site.options();
    o.env = {std::string(c.setting) + "=" + link};
    RunResult r = site.run(o);
    EXPECT_EQ(0, r.exitCode) << "the run goes on";
    EXPECT_NE(std::string::npos, r.output.find("Backup Complete"));
    EXPECT_EQ(c.targetExists ? precious : "", readFile(target));
    EXPECT_EQ(c.targetExists, fileExists(target));
    EXPECT_EQ(std::string(c.setting) + ": " + link + " is a symbolic link: nothing is written through it.\n",
              r.errors);
  }
}

TEST(ConsoleTrust, TestSettingsNeverWaitOnAFifo) {
  // A FIFO planted where a test setting points has no reader: opening it to
  // write would wait for one for good, and no signal would end that wait.
  for (const char* setting : {"KESTREL_SCREEN_DUMP", "KESTREL_TRANSCRIPT"}) {
    SCOPED_TRACE(setting);
    RunnerSite site;
    std::string fifo = site.tmp.path("planted");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    RunOptions o = site.options();
    o.env = {std::string(setting) + "=" + fifo};
    o.timeoutSeconds = 20;
    RunResult r = site.run(o);
    EXPECT_EQ(0, r.exitCode) << "the run goes on";
    EXPECT_NE(std::string::npos, r.output.find("Backup Complete"));
    EXPECT_EQ(std::string(setting) + ": " + fifo + " is not a regular file: nothing is written to it.\n",
              r.errors);
    // The null device still takes what it is given, without a word.
    o.env = {std::string(setting) + "=/dev/null"};
    r = site.run(o);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.errors);
  }
}
