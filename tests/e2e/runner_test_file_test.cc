// The destination check's Test.Txt: a run that is broken off takes it away
// again, and one that another user left in the way still gives the drive
// message, as on DOS, but standard error and --check name it, its owner and
// what to do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "runner_board.h"

namespace {

// A COMSPEC that holds every command until it is ended, having noted that it
// started.
struct HeldInterpreter {
  explicit HeldInterpreter(const TempDir& tmp) : script(tmp.path("held.sh")), started(tmp.path("held.started")) {
    writeScript(script, "touch " + shellQuote(started) +
                            "\nn=0\nwhile [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\nexec " +
                            shellQuote(binPath("doscmd")) + " \"$@\"\n");
  }
  bool isHolding() const { return fileExists(started); }
  std::string script, started;
};

// The four areas, and no DIR-file phase.
struct AreasOnly : Board {
  AreasOnly() {
    addAreas();
    config[8].assign(1, 'N');
  }
};

}  // namespace

TEST(RunnerTestFile, ARunBrokenOffRemovesItsTestFile) {
  struct BreakCase {
    const char* name;
    int signalNumber;
    bool toGroup;  // as a terminal's Ctrl-C reaches the whole job
  };
  const BreakCase cases[] = {
      {"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}};
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    AreasOnly board;
    HeldInterpreter held(board.tmp);
    RunOptions o = board.options();
    // The command's notes file for pkzip goes with it too.
    std::string tmpDir = board.tmp.path("tmp");
    makeDirs(tmpDir);
    o.env = {"COMSPEC=" + held.script, "TMPDIR=" + tmpDir};
    o.ownProcessGroup = true;
    auto sawTestFile = std::make_shared<bool>(false);
    auto sent = std::make_shared<bool>(false);
    std::string testFile = board.b("Test.Txt");
    o.whileRunning = [=](const RunningProgram& p) {
      if (*sent || !held.isHolding()) return;
      *sawTestFile = fileExists(testFile);
      *sent = kill(c.toGroup ? -p.pid : p.pid, c.signalNumber) == 0;
    };
    board.writeConfig();
    RunResult r = runProgram(o);
    ASSERT_TRUE(*sent);
    EXPECT_TRUE(*sawTestFile);
    EXPECT_EQ(255, r.exitCode) << r.output << r.errors;
    EXPECT_FALSE(fileExists(testFile));
    EXPECT_EQ(std::vector<std::string>{}, dirNames(tmpDir));
  }
}

TEST(RunnerTestFile, OneOfAnotherUsersGivesTheDriveMessageAndIsNamed) {
  // Left by an interrupted run as root in the board user's backup folder.
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  RunnerSite site;
  makeDirs(site.b(""));
  openToUnprivileged(site.tmp, site.c(""), true);
  openToUnprivileged(site.tmp, site.b(""), true);
  std::string testFile = site.b("Test.Txt");
  writeFile(testFile, "");
  ASSERT_EQ(0, chmod(testFile.c_str(), 0644));
  std::string line = "B:\\Test.Txt (" + testFile +
                     "): cannot write: permission denied (owned by root, mode 0644); remove it";

  RunOptions o = site.options();
  o.asUnprivileged = true;
  RunResult r = site.run(o);
  EXPECT_EQ(5, r.exitCode) << r.output << r.errors;
  EXPECT_TRUE(hasText(r, "Error accessing backup drive...")) << screenText(r);
  EXPECT_EQ("kestrel: " + line + "\n", r.errors);
  EXPECT_TRUE(fileExists(testFile));

  o.args = {"--check"};
  RunResult check = site.run(o);
  EXPECT_EQ(5, check.exitCode) << check.output;
  EXPECT_NE(std::string::npos,
            check.output.find("problem: " + line + "; this ends a run with exit code 5\n"))
      << check.output;
}
