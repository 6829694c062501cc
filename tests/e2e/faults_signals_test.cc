// Ctrl-C and termination requests at the moments an operator or a system
// shutdown is likely to hit: in a pause, while a child program works, at the
// runner's wait for a key after an abort, and at each of the creator's
// dialogs. Every one ends with exit code 255 and "^C", leaves no temporary
// file behind and leaves the earlier files as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "config_support.h"
#include "runner_board.h"

namespace {

const std::string earlierLog = "the log of the run before\r\n";
const std::string earlierConfig = "D:\r\nC:\\OLD\r\n----\r\n";

// The last events of a run ended by a break: the caret line, then the exit.
bool endsByBreak(const RunResult& r) {
  std::vector<std::string> events = shortEvents(r);
  if (events.size() < 3) return false;
  std::vector<std::string> last(events.end() - 3, events.end());
  return last[0].rfind("text ^C @", 0) == 0 && last[1] == "eol" && last[2] == "exit 255";
}

enum class Target { program, group };

// Sends `signalNumber` once, when `due` first says so, to the program or to
// its whole process group (as a terminal's Ctrl-C reaches every program of
// the foreground job).
std::function<void(const RunningProgram&)> signalWhen(std::function<bool(const RunningProgram&)> due,
                                                       int signalNumber, Target target,
                                                       std::shared_ptr<bool> sent) {
  return [=](const RunningProgram& p) {
    if (*sent || !due(p)) return;
    kill(target == Target::group ? -p.pid : p.pid, signalNumber);
    *sent = true;
  };
}

// The board with BBSFILES.ZIP from an earlier run, and a big new file in
// C:\BBS, so that the next run's first command rebuilds that archive for a
// while.
struct UpdatingBoard : Board {
  std::string earlierArchive;
  UpdatingBoard() {
    addAreas();
    config[8] = "N";  // the DIR-file phase plays no part here
    RunResult first = run();
    if (first.exitCode != 0 || !zipTestsClean(b("BBSFILES.ZIP"))) ADD_FAILURE() << first.output;
    earlierArchive = readFile(b("BBSFILES.ZIP"));
    if (!writeRandomFile(c("BBS/BIG.DAT"), 48)) ADD_FAILURE() << "BIG.DAT not written";
  }
};

// B: during the second run, before the archiver starts; a break removes
// the test file again.
const std::vector<std::string> firstRunNames = {runLockName,  "ALT-TEXT.ZIP", "BBS-MSGS.ZIP",
                                                "BBSFILES.ZIP", "GFILES.ZIP", "KESTR541.LOG",
                                                "Test.Txt"};
const std::vector<std::string> afterBreakNames = {runLockName,  "ALT-TEXT.ZIP", "BBS-MSGS.ZIP",
                                                  "BBSFILES.ZIP", "GFILES.ZIP", "KESTR541.LOG"};

}  // namespace

TEST(FaultsSignals, BreakInAPauseEndsTheRunWith255AndTheEarlierLogStays) {
  // Real pauses: the signal comes while the runner sleeps, which cuts the
  // pause short; the next screen write shows the caret and ends the run.
  struct PauseCase {
    const char* name;
    int signalNumber;
    bool writeProtected;   // B: a write-protected medium: the drive message
    std::string pause;     // the transcript event the signal waits for
    const char* notShown;  // text that must not appear after the break
  };
  const PauseCase cases[] = {
      {"SIGINT in the first loading pause", SIGINT, false, "{\"e\":\"pause\",\"ms\":1500}",
       "Verifying drive..."},
      {"SIGTERM in the first loading pause", SIGTERM, false, "{\"e\":\"pause\",\"ms\":1500}",
       "Verifying drive..."},
      {"SIGINT in the drive message's first pause", SIGINT, true, "{\"e\":\"pause\",\"ms\":6000}",
       "  Please put a DISK in your,"},
      {"SIGTERM in the drive message's first pause", SIGTERM, true,
       "{\"e\":\"pause\",\"ms\":6000}", "  Please put a DISK in your,"},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerSite site;
    writeFile(site.b("KESTR541.LOG"), earlierLog);
    RunOptions o;
    o.fast = false;
    if (c.writeProtected) o.drives = "C=" + site.c("") + ";B=" + site.b("") + ",ro";
    auto sent = std::make_shared<bool>(false);
    std::string pause = c.pause;
    o.whileRunning = signalWhen([pause](const RunningProgram& p) { return p.transcriptHas(pause); },
                                c.signalNumber, Target::program, sent);
    RunResult r = site.run(o);
    ASSERT_TRUE(*sent);
    EXPECT_EQ(255, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("^C\n")) << r.output;
    EXPECT_TRUE(endsByBreak(r));
    EXPECT_FALSE(hasText(r, c.notShown));
    EXPECT_EQ(earlierLog, readFile(site.b("KESTR541.LOG")));
    EXPECT_EQ("kestrel: broken off by Ctrl-C, SIGTERM or SIGHUP\n", r.errors);
  }
}

TEST(FaultsSignals, BreakInTheLastPauseBeforeAQuietEndKeepsThatEndsExitCode) {
  // A break shows and takes effect at the next screen write or key read.
  // After the last pause of these two ends nothing more is written, so the
  // pause is cut short and the run ends with its own code, not 255.
  struct LastPause {
    const char* name;
    bool withConfig;       // false: Kestrel.Cfg missing, exit 1
    int exitCode;
    std::string lastText;  // shown before the pause
  };
  const LastPause cases[] = {
      {"missing configuration", false, 1, "Kestrel.Cfg file not found"},
      {"drive message", true, 5, " BACKUP DRIVE and try Kestrel version 5.43 again..."},
  };
  for (const LastPause& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerSite site;
    RunOptions o;
    o.fast = false;
    o.drives = "C=" + site.c("") + ";B=" + site.b("") + ",ro";
    auto sent = std::make_shared<bool>(false);
    std::string lastText = c.lastText;
    o.whileRunning = signalWhen(
        [lastText](const RunningProgram& p) {
          std::string t = readFile(p.transcriptPath);
          std::size_t at = t.find(lastText);
          return at != std::string::npos && t.find("\"e\":\"pause\"", at) != std::string::npos;
        },
        SIGINT, Target::program, sent);
    RunResult r = c.withConfig ? site.run(o) : site.runAsIs(o);
    ASSERT_TRUE(*sent);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
    EXPECT_EQ("exit " + std::to_string(c.exitCode), shortEvents(r).back());
    EXPECT_FALSE(hasText(r, "^C"));
  }
}

TEST(FaultsSignals, BreakWhileTheArchiverWorksKeepsTheEarlierArchiveAndNoTemporaryFile) {
  // Ctrl-C at a terminal reaches the whole job: the archiver gives up and
  // removes its temporary file, and the runner ends at its next write. A
  // SIGTERM to the runner alone is sent on to the interpreter; what becomes
  // of the archive then is the interpreter's affair, but it is whole either
  // way. The interrupted command is named on standard error.
  enum class Archive { earlier, updated, either };
  struct ChildCase {
    const char* name;
    int signalNumber;
    Target target;
    Archive archive;
  };
  const ChildCase cases[] = {
      {"SIGINT to the job", SIGINT, Target::group, Archive::earlier},
      {"SIGTERM to the job", SIGTERM, Target::group, Archive::earlier},
      {"SIGTERM to the runner alone", SIGTERM, Target::program, Archive::either},
  };
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatingBoard board;
    RunOptions o = board.options();
    o.ownProcessGroup = true;
    std::string backup = board.b("");
    auto sent = std::make_shared<bool>(false);
    o.whileRunning = signalWhen(
        [backup](const RunningProgram&) { return holdsOtherThan(backup, firstRunNames); },
        c.signalNumber, c.target, sent);
    board.writeConfig();
    RunResult r = runProgram(o);
    ASSERT_TRUE(*sent);
    EXPECT_EQ(255, r.exitCode) << r.output;
    EXPECT_TRUE(endsByBreak(r));
    // The break ended the run before the next area's command.
    EXPECT_EQ(1u, execTails(r).size());
    EXPECT_EQ(afterBreakNames, dirNames(board.b("")));
    EXPECT_TRUE(zipTestsClean(board.b("BBSFILES.ZIP")));
    std::vector<std::string> members = zipMembers(board.b("BBSFILES.ZIP"));
    bool hasBig = std::find(members.begin(), members.end(), "BIG.DAT") != members.end();
    if (c.archive != Archive::either) {
      EXPECT_EQ(c.archive == Archive::updated, hasBig);
    }
    if (c.archive == Archive::earlier || (c.archive == Archive::either && !hasBig)) {
      EXPECT_EQ(board.earlierArchive, readFile(board.b("BBSFILES.ZIP")));
    }
    EXPECT_EQ(0u, r.errors.find("kestrel: ")) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find(": /C PkZip -u -b B:\\BBSFILES.ZIP ")) << r.errors;
    EXPECT_EQ("kestrel: 1 of 1 commands failed\nkestrel: broken off by Ctrl-C, SIGTERM or SIGHUP\n", r.errors.substr(r.errors.find('\n') + 1));
  }
}

TEST(FaultsSignals, BreakAtTheWaitForAKeyEndsWith255InsteadOfTheAbortCode) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    RunnerSite site;
    makeDirs(site.c("BBS"));
    site.config[1] = "C:\\BBS";
    writeFile(site.c("KR-Trash.Fil"), "bad.dat\r\n");
    writeFile(site.c("BBS/BAD.DAT"), "data\r\n");
    RunOptions o;
    o.holdInputOpen = true;  // no key comes, and no end of input either
    auto sent = std::make_shared<bool>(false);
    o.whileRunning = signalWhen(
        [](const RunningProgram& p) { return p.transcriptHas("Press any key to continue..."); },
        signalNumber, Target::program, sent);
    RunResult r = site.run(o);
    ASSERT_TRUE(*sent);
    EXPECT_EQ(255, r.exitCode) << r.output;
    EXPECT_TRUE(endsByBreak(r));
    EXPECT_TRUE(eventsOf(r.transcript, "key").empty());
    EXPECT_FALSE(hasText(r, "KestrelExitCode=1"));
  }
}

TEST(FaultsSignals, CreatorBrokenOffAtAnyDialogLeavesTheEarlierFileAndNoTemporaryFile) {
  // The keys up to the dialog are given, then nothing more (the input stays
  // open); the signal comes once the dialog waits.
  struct DialogCase {
    const char* name;
    std::string keys;
    std::string waitingAt;  // in the transcript once the dialog is shown
  };
  const DialogCase dialogs[] = {
      {"the first question", "", "Default=[B:]> "},
      {"a confirmation", answer("").substr(0, 1), "[Spacebar] to try again... "},
      {"the review menu", firstPass("n"), "or [Edit Answers"},
      {"the entries dialog", firstPass("") + answer("") + escKey + "c:\\one\n",
       "{\"e\":\"line\",\"s\":\"c:\\\\one\"}"},
  };
  for (const DialogCase& d : dialogs) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(d.name) + ", signal " + std::to_string(signalNumber));
      CreatorBoard board;
      writeFile(board.configPath(), earlierConfig);
      RunOptions o = board.options(d.keys);
      o.holdInputOpen = true;
      auto sent = std::make_shared<bool>(false);
      std::string waitingAt = d.waitingAt;
      o.whileRunning =
          signalWhen([waitingAt](const RunningProgram& p) { return p.transcriptHas(waitingAt); },
                     signalNumber, Target::program, sent);
      RunResult r = runProgram(o);
      ASSERT_TRUE(*sent);
      EXPECT_EQ(255, r.exitCode) << r.output;
      EXPECT_TRUE(endsByBreak(r));
      EXPECT_EQ(earlierConfig, board.config());
      EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
    }
  }
}

TEST(FaultsSignals, TerminalModesAreRestoredAfterABreak) {
  // In a real terminal: raw keyboard while the program runs, and the modes
  // the operator had back afterwards, byte for byte.
  struct TerminalCase {
    const char* name;
    bool creator;
    bool typeCtrlC;  // else SIGTERM to the program
  };
  const TerminalCase cases[] = {
      {"Ctrl-C typed at the creator's review menu", true, true},
      {"SIGTERM at the creator's review menu", true, false},
      {"Ctrl-C typed at the runner's wait for a key", false, true},
      {"SIGTERM at the runner's wait for a key", false, false},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    CreatorBoard board;
    RunnerSite site;
    RunOptions o;
    o.inTerminal = true;
    o.timeoutSeconds = 60;
    std::string waitingAt;
    if (c.creator) {
      writeFile(board.configPath(), earlierConfig);
      o.program = "kestrel-config";
      o.workDir = board.startDir();
      o.drives = "C=" + board.c();
      o.withComspec = false;
      // From a terminal Enter is a CR.
      for (char ch : firstPass("n")) o.input += ch == '\n' ? '\r' : ch;
      waitingAt = "or [Edit Answers";
    } else {
      makeDirs(site.c("BBS"));
      site.config[1] = "C:\\BBS";
      writeFile(site.c("KR-Trash.Fil"), "bad.dat\r\n");
      writeFile(site.c("BBS/BAD.DAT"), "data\r\n");
      writeFile(site.c("Kestrel.Cfg"), site.configText());
      o.program = "kestrel";
      o.workDir = site.startDir;
      o.drives = site.drives;
      waitingAt = "Press any key to continue...";
    }
    bool sent = false;
    bool typeCtrlC = c.typeCtrlC;
    o.whileRunning = [&sent, waitingAt, typeCtrlC](const RunningProgram& p) {
      if (sent || !p.transcriptHas(waitingAt)) return;
      if (typeCtrlC) {
        ssize_t n = write(p.terminal, "\x03", 1);
        sent = n == 1;
      } else {
        sent = kill(p.pid, SIGTERM) == 0;
      }
    };
    RunResult r = runProgram(o);
    ASSERT_TRUE(sent);
    EXPECT_EQ(255, r.exitCode);
    EXPECT_TRUE(r.sawRawMode);
    ASSERT_FALSE(r.terminalModesBefore.empty());
    EXPECT_EQ(r.terminalModesBefore, r.terminalModesAfter);
    EXPECT_TRUE(endsByBreak(r));
    EXPECT_NE(std::string::npos, r.output.find("^C"));
    // The drawing ends with the colours and the cursor given back.
    EXPECT_NE(std::string::npos, r.output.rfind("\x1b[0m")) << r.output;
    if (c.creator) {
      EXPECT_EQ(earlierConfig, board.config());
      EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
    }
  }
}

TEST(FaultsSignals, CtrlCPressedOverAndOverStillLeavesNoTemporaryFile) {
  // An operator who keeps pressing Ctrl-C: one press may come while the
  // creator is already ending on the first, and the quick way out it then
  // takes must remove the temporary file too. Repeated, since the moment is
  // a matter of chance.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    CreatorBoard board;
    writeFile(board.configPath(), earlierConfig);
    RunOptions o = board.options("");
    o.holdInputOpen = true;
    bool sent = false;
    o.whileRunning = [&sent](const RunningProgram& p) {
      if (sent || !p.transcriptHas("Default=[B:]> ")) return;
      // kill succeeds until the ended program has been waited for.
      for (int i = 0; i < 3000 && kill(p.pid, SIGINT) == 0; ++i) usleep(5);
      sent = true;
    };
    RunResult r = runProgram(o);
    ASSERT_TRUE(sent);
    EXPECT_EQ(255, r.exitCode);
    EXPECT_EQ(earlierConfig, board.config());
    EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
  }
}
