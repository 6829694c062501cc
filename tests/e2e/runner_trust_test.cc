// What the runner promises the operator beyond its screen, end to end: a
// run that did not do its work never ends with 0 and says on standard error
// what failed; only one run works on a backup directory at a time; a name
// that no DOS path can hold is never cut into another name; and a run ended
// by SIGTERM or SIGHUP leaves no command running behind it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "runner_board.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string countLine(std::size_t failed, std::size_t all) {
  return "kestrel: " + std::to_string(failed) + " of " + std::to_string(all) + " commands failed";
}

// The names in a folder with their sizes and time stamps, to show that a
// run changed nothing there.
std::map<std::string, std::string> folderState(const std::string& hostDir) {
  std::map<std::string, std::string> state;
  for (const std::string& name : dirNames(hostDir)) {
    struct stat st;
    if (lstat((hostDir + "/" + name).c_str(), &st) != 0) continue;
    state[name] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec);
  }
  return state;
}

bool processIsGone(int pid) { return pid > 0 && kill(pid, 0) != 0; }

}  // namespace

// Failed commands ------------------------------------------------------------

TEST(RunnerTrust, FailedCommandsEndANormalRunWith23AndAreNamedOnStandardError) {
  // The screen and the log are those of a run whose commands all worked;
  // only the exit code and standard error tell.
  struct FailCase {
    const char* name;
    std::string comspec;  // "": unset; "-": set but empty
    std::string path;     // PATH, when not the default
    bool badArchive;      // B:\BBSFILES.ZIP is not a consistent archive
    int exitCode;
    std::string firstError;     // the first line on standard error ("": none)
    std::size_t failedCommands;
  };
  TempDir scripts;
  std::string failing = scripts.path("fail.sh");
  writeScript(failing, "case \"$1\" in \"/C PkZip\"*) exit 9;; esac\nexec " + shellQuote(binPath("doscmd")) +
                           " \"$@\"\n");
  std::string killing = scripts.path("kill.sh");
  writeScript(killing, "case \"$1\" in \"/C PkZip\"*) kill -9 $$;; esac\nexec " +
                           shellQuote(binPath("doscmd")) + " \"$@\"\n");
  std::string notRunnable = scripts.path("not-runnable");
  writeFile(notRunnable, "#!/bin/sh\nexit 0\n");
  const std::string bbsCommand = "/C PkZip -u -b B:\\BBSFILES.ZIP  >>B:\\KESTR541.LOG";
  const FailCase cases[] = {
      {"every command works", binPath("doscmd"), "", false, 0, "", 0},
      {"COMSPEC unset", "", "", false, 23, "kestrel: no command was started: COMSPEC is not set", 22},
      {"COMSPEC empty", "-", "", false, 23, "kestrel: no command was started: COMSPEC is empty", 22},
      {"COMSPEC not there", scripts.path("no-such-interpreter"), "", false, 23,
       "kestrel: not started (file not found): " + bbsCommand, 22},
      {"COMSPEC not runnable", notRunnable, "", false, 23,
       "kestrel: not started (access denied): " + bbsCommand, 22},
      // doscmd says "Bad command or file name" and ends with 1.
      {"pkzip not on PATH", binPath("doscmd"), "/usr/bin:/bin", false, 23,
       "kestrel: doscmd ended 1: pkzip is not on PATH, or the line's redirection could not be opened: " + bbsCommand,
       4},
      {"an archiver that fails", failing, "", false, 23, "kestrel: exit 9: " + bbsCommand, 4},
      {"an archiver killed", killing, "", false, 23,
       "kestrel: killed by signal 9: " + bbsCommand, 4},
      {"an archive pkzip refuses to rewrite", binPath("doscmd"), "", true, 23,
       "kestrel: pkzip ended 3: the archive is damaged or not a ZIP file: ", 1},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.addAreas();
    board.config[8] = "N";
    if (c.badArchive) writeFile(board.b("BBSFILES.ZIP"), "PK\x03\x04 not an archive at all");
    RunOptions o = board.options();
    o.withComspec = false;
    if (c.comspec == "-") {
      o.program = "/usr/bin/env";
      o.args = {"COMSPEC=", binPath("kestrel")};
    } else if (!c.comspec.empty()) {
      o.env.push_back("COMSPEC=" + c.comspec);
    }
    if (!c.path.empty()) o.env.push_back("PATH=" + c.path);
    board.writeConfig();
    RunResult r = runProgram(o);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output << r.errors;
    // The screen went to its normal end either way.
    EXPECT_TRUE(hasText(r, "             Backup Complete,"));
    std::vector<std::string> errors = lines(r.errors);
    if (c.firstError.empty()) {
      EXPECT_EQ("", r.errors);
      continue;
    }
    // A cause that fails every command is said once; pkzip's own lines
    // follow its command's.
    bool isSaidOnce = c.firstError.find("no command was started") != std::string::npos;
    std::size_t notes = std::size_t(
        std::count_if(errors.begin(), errors.end(), [](const std::string& e) { return e.rfind("pkzip: ", 0) == 0; }));
    ASSERT_EQ(isSaidOnce ? 2 : c.failedCommands + 1 + notes, errors.size()) << r.errors;
    EXPECT_EQ(0u, errors[0].find(c.firstError)) << errors[0];
    if (!isSaidOnce) {
      EXPECT_NE(std::string::npos, errors[0].find(bbsCommand)) << errors[0];
    }
    // Four archive commands and the trailer's eight, the DIR phase's two and
    // its own trailer of eight.
    EXPECT_EQ(countLine(c.failedCommands, 4 + 2 + 8 + 8), errors.back());
    for (std::size_t i = 0; i + 1 < errors.size(); ++i)
      EXPECT_TRUE(errors[i].rfind("kestrel: ", 0) == 0 || errors[i].rfind("pkzip: ", 0) == 0) << errors[i];
  }
}

TEST(RunnerTrust, FailedCommandsAreNamedAfterTheOtherWaysOutToo) {
  // The BBS area's command fails (no pkzip on PATH); then the run ends
  // another way, with that way's own exit code.
  struct WayOut {
    const char* name;
    std::string trashInGfiles;  // a file of the trash list in the next area
    std::string gfilesDir;      // line 3
    int exitCode;
    std::string wayOut;         // the last line, after the host path of `hostPath`
    std::string hostPath;       // on drive C:
  };
  const WayOut cases[] = {
      {"the trash-list abort", "BAD.DAT", "C:\\BBS\\GFILES", 1,
       "stopped the run: it is on the trash list C:\\BBS\\KR-Trash.Fil; check it, then remove it", "BBS/GFILES/BAD.DAT"},
      {"a run-time error", "", "C:\\BBS\\NOT-THERE", 3,
       "cannot enter the folder: path not found (Runtime error 3 at ChDir C:\\BBS\\NOT-THERE)", "BBS/NOT-THERE"},
  };
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.addAreas();
    board.config[2] = c.gfilesDir;
    if (!c.trashInGfiles.empty()) {
      writeFile(board.c("BBS/KR-Trash.Fil"), c.trashInGfiles + "\r\n");
      writeFile(board.c("BBS/GFILES/" + c.trashInGfiles), "trash\r\n");
    }
    RunOptions o = board.options();
    o.env = {"PATH=/usr/bin:/bin"};
    board.writeConfig();
    RunResult r = runProgram(o);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
    std::string dosPath = "C:\\" + c.hostPath;
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    std::vector<std::string> expected = {
        "kestrel: doscmd ended 1: pkzip is not on PATH, or the line's redirection could not be opened: "
        "/C PkZip -u -b B:\\BBSFILES.ZIP  >>B:\\KESTR541.LOG",
        countLine(1, 1),
        "kestrel: " + dosPath + " (" + board.c(c.hostPath) + "): " + c.wayOut};
    EXPECT_EQ(expected, lines(r.errors));
  }
}

TEST(RunnerTrust, TheReportFollowsTheRestoredScreenOnATerminal) {
  RunnerSite site;
  RunOptions o;
  o.withComspec = false;
  o.inTerminal = true;
  RunResult r = site.run(o);
  EXPECT_EQ(23, r.exitCode);
  std::size_t report = r.output.find("kestrel: no command was started: COMSPEC is not set");
  ASSERT_NE(std::string::npos, report) << r.output;
  // Nothing of the screen comes after it, the terminal was restored first
  // (a last reset of its modes on the way out aside).
  std::string output = r.output;
  const std::string reset = "\x1b[0m\x1b[?7h\x1b[?25h";
  if (output.size() >= reset.size() && output.substr(output.size() - reset.size()) == reset)
    output.resize(output.size() - reset.size());
  std::size_t lastEscape = output.rfind('\x1b');
  ASSERT_NE(std::string::npos, lastEscape);
  EXPECT_LT(lastEscape, report) << testing::PrintToString(output.substr(lastEscape));
  EXPECT_NE(std::string::npos, r.output.find(countLine(18, 18), report));
  EXPECT_EQ(r.terminalModesBefore, r.terminalModesAfter);
}

// One run at a time ------------------------------------------------------------

namespace {

// A COMSPEC that holds every command until `release` exists: it notes its
// process id and the files it was handed open, then runs doscmd.
struct HeldInterpreter {
  explicit HeldInterpreter(const TempDir& tmp)
      : script(tmp.path("held.sh")), heldPid(tmp.path("held.pid")),
        openFiles(tmp.path("held.fds")), release(tmp.path("release")) {
    writeScript(script, "echo $$ > " + shellQuote(heldPid) + ".new && mv " + shellQuote(heldPid) +
                            ".new " + shellQuote(heldPid) + "\nls -l /proc/$$/fd >> " +
                            shellQuote(openFiles) + " 2>/dev/null\nn=0\nwhile [ ! -e " +
                            shellQuote(release) + " ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\nexec " +
                            shellQuote(binPath("doscmd")) + " \"$@\"\n");
  }
  bool isHolding() const { return fileExists(heldPid); }
  void letGo() const { writeFile(release, ""); }
  std::string script, heldPid, openFiles, release;
};

}  // namespace

TEST(RunnerTrust, ASecondRunOverTheSameBackupFolderChangesNothingAndEnds24) {
  // The second run's drive map reaches the first run's backup folder as B:,
  // or as another letter: the lock is the folder's, not the drive's.
  struct SecondRun {
    const char* name;
    std::string letter;
    bool throughLink;  // the drive is a symbolic link to the folder
  };
  for (const SecondRun& c : {SecondRun{"the same drive map", "B", false},
                             SecondRun{"another letter", "E", false},
                             SecondRun{"a drive mapped through a link", "E", true}}) {
    SCOPED_TRACE(c.name);
    Board first;
    first.addAreas();
    first.config[8] = "N";
    HeldInterpreter held(first.tmp);
    RunOptions o = first.options();
    o.env = {"COMSPEC=" + held.script};

    RunnerSite second;
    std::string folder = first.b("");
    if (c.throughLink) {
      folder = second.tmp.path("backups");
      ASSERT_EQ(0, symlink(first.b("").c_str(), folder.c_str()));
    }
    second.drives = "C=" + second.c("") + ";" + c.letter + "=" + folder;
    second.config[0] = c.letter + ":";
    second.config[1] = "C:\\BBS";
    second.config[6] = "Y";  // would empty and erase *.BAK in C:\BBS
    makeDirs(second.c("BBS"));
    writeFile(second.c("BBS/OLD.BAK"), "keep me\r\n");

    auto secondRun = std::make_shared<RunResult>();
    auto done = std::make_shared<bool>(false);
    auto before = std::make_shared<std::map<std::string, std::string>>();
    auto after = std::make_shared<std::map<std::string, std::string>>();
    auto firstPid = std::make_shared<int>(0);
    std::string backup = first.b("");
    o.whileRunning = [&, secondRun, done, before, after, firstPid](const RunningProgram& p) {
      if (*done || !held.isHolding()) return;
      *done = true;
      *firstPid = p.pid;
      *before = folderState(backup);
      *secondRun = second.run();
      *after = folderState(backup);
      held.letGo();
    };
    first.writeConfig();
    RunResult r = runProgram(o);
    ASSERT_TRUE(*done);

    EXPECT_EQ(24, secondRun->exitCode) << secondRun->output << secondRun->errors;
    std::vector<std::string> errors = lines(secondRun->errors);
    ASSERT_EQ(1u, errors.size()) << secondRun->errors;
    EXPECT_EQ(0u, errors[0].find("kestrel: ")) << errors[0];
    EXPECT_NE(std::string::npos,
              errors[0].find(": cannot take the run lock: another run (process " + std::to_string(*firstPid) + ")"))
        << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find(first.b("").substr(0, first.b("").size() - 1)))
        << errors[0];
    // Nothing of the second run reached the folder or its own board.
    EXPECT_TRUE(eventsOf(secondRun->transcript, "exec").empty());
    EXPECT_FALSE(hasText(*secondRun, "Verifying drive..."));
    EXPECT_EQ("keep me\r\n", readFile(second.c("BBS/OLD.BAK")));
    // The first run is held in its first command meanwhile, so the folder
    // is as the first run left it.
    EXPECT_EQ(*before, *after);

    // The first run went on to its own end.
    EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
    EXPECT_EQ("", r.errors);
    // The lock was never handed to a command: the archiver's own lock can
    // never wait for the runner.
    std::string fds = readFile(held.openFiles);
    ASSERT_FALSE(fds.empty());
    EXPECT_EQ(std::string::npos, fds.find(".lock")) << fds;
  }
}

TEST(RunnerTrust, ABackupFolderThatTheRunMakesIsLockedAsEveryLaterRunFindsIt) {
  // The first run makes B:\LINK\NEW, where LINK is a link to REAL inside
  // the drive; a run over B:\REAL\NEW meanwhile reaches the same folder.
  Board first;
  first.addAreas();
  first.config[0] = "B:\\LINK\\NEW";
  first.config[8] = "N";
  makeDirs(first.b("REAL"));
  ASSERT_EQ(0, symlink("REAL", first.b("LINK").c_str()));
  HeldInterpreter held(first.tmp);
  RunOptions o = first.options();
  o.env = {"COMSPEC=" + held.script};

  RunnerSite second;
  second.drives = "C=" + second.c("") + ";B=" + first.b("");
  second.config[0] = "B:\\REAL\\NEW";
  auto secondRun = std::make_shared<RunResult>();
  auto done = std::make_shared<bool>(false);
  o.whileRunning = [&, secondRun, done](const RunningProgram&) {
    if (*done || !held.isHolding()) return;
    *done = true;
    *secondRun = second.run();
    held.letGo();
  };
  first.writeConfig();
  RunResult r = runProgram(o);
  ASSERT_TRUE(*done);
  EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
  EXPECT_EQ(24, secondRun->exitCode) << secondRun->output << secondRun->errors;
  EXPECT_TRUE(eventsOf(secondRun->transcript, "exec").empty());
}

TEST(RunnerTrust, AKilledRunLeavesNoLockBehind) {
  Board board;
  board.addAreas();
  board.config[8] = "N";
  HeldInterpreter held(board.tmp);
  RunOptions o = board.options();
  o.env = {"COMSPEC=" + held.script};
  auto killed = std::make_shared<bool>(false);
  o.whileRunning = [&, killed](const RunningProgram& p) {
    if (*killed || !held.isHolding()) return;
    *killed = kill(p.pid, SIGKILL) == 0;
    held.letGo();
  };
  board.writeConfig();
  RunResult r = runProgram(o);
  ASSERT_TRUE(*killed);
  EXPECT_EQ(128 + SIGKILL, r.exitCode);

  RunResult next = board.runRaw();
  EXPECT_EQ(0, next.exitCode) << next.output << next.errors;
  EXPECT_EQ("", next.errors);
}

// Names that do not fit ----------------------------------------------------------

TEST(RunnerTrust, AFoundNameWhosePathWouldNotFitIsLeftAloneAndNamed) {
  // C:\BBS\ and a name of 249 characters make 256: cut at 255 the path
  // would name another file of the folder, which must not be touched.
  const std::string longBak = std::string(245, 'L') + ".BAK";
  const std::string cutName = longBak.substr(0, 255 - 7);
  struct LongCase {
    const char* name;
    bool asTrash;  // the long name is on the trash list (otherwise *.BAK)
  };
  for (const LongCase& c : {LongCase{"the *.BAK clean-up", false}, LongCase{"the trash scan", true}}) {
    SCOPED_TRACE(c.name);
    Board board;
    board.addAreas();
    board.config[5] = "SOME";  // neither name is archived
    board.config[8] = "N";
    writeFile(board.c("BBS/" + longBak), "a long name\r\n");
    writeFile(board.c("BBS/" + cutName), "another file\r\n");
    if (c.asTrash) {
      board.config[6] = "N";
      writeFile(board.c("BBS/KR-Trash.Fil"), longBak + "\r\n");
    }
    RunResult r = board.run();
    EXPECT_EQ(23, r.exitCode) << r.output << r.errors;
    EXPECT_EQ("a long name\r\n", readFile(board.c("BBS/" + longBak)));
    EXPECT_EQ("another file\r\n", readFile(board.c("BBS/" + cutName)));
    // The run went on to its end, with every archive.
    EXPECT_TRUE(hasText(r, "             Backup Complete,"));
    EXPECT_FALSE(hasText(r, "Kestrel has aborted"));
    std::vector<std::string> expected = {
        "kestrel: skipped, its path is longer than 255 characters: C:\\BBS\\" + longBak,
        countLine(0, 22)};
    EXPECT_EQ(expected, lines(r.errors));
    if (!c.asTrash) {
      // The other *.BAK files of the area went as always.
      EXPECT_FALSE(fileExists(board.c("BBS/OLD.BAK")));
    }
  }
}

TEST(RunnerTrust, ControlBytesOfASkippedNameReachStandardErrorShownNotRaw) {
  // An upload's name is outside input: a line end in it must not forge a
  // report line, nor an escape retitle the sysop's terminal.
  Board board;
  board.addAreas();
  board.config[5] = "SOME";
  const std::string name = "X\nkestrel: 0 of 0 commands failed\n\033]0;owned\007" + std::string(202, 'A') + ".BAK";
  writeFile(board.c("BBS/" + name), "upload\r\n");
  RunResult r = board.run();
  EXPECT_EQ(23, r.exitCode) << r.output << r.errors;
  std::vector<std::string> expected = {
      "kestrel: skipped, its path is longer than 255 characters: C:\\BBS\\X^Jkestrel: 0 of 0 commands failed^J^[]0;owned^G" +
          std::string(202, 'A') + ".BAK"};
  std::vector<std::string> got = lines(r.errors);
  ASSERT_EQ(2u, got.size()) << r.errors;
  EXPECT_EQ(expected[0], got[0]);
  EXPECT_EQ(0u, got[1].find("kestrel: 0 of ")) << got[1];
}

TEST(RunnerTrust, AConfiguredPathLongerThan255CharactersNamesNoOtherDirectory) {
  // Cut at 255 characters, line 2 would name C:\BBS\LLL..., which exists
  // and holds a *.BAK file that the clean-up would empty and erase.
  Board board;
  board.addAreas();
  const std::string cut = "C:\\BBS\\" + std::string(255 - 7, 'L');
  makeDirs(board.c("BBS/" + std::string(255 - 7, 'L')));
  writeFile(board.c("BBS/" + std::string(255 - 7, 'L') + "/KEEP.BAK"), "kept\r\n");
  board.config[1] = cut + std::string(45, 'L');
  RunResult r = board.run();
  EXPECT_EQ(3, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 3 at ")) << r.output;
  EXPECT_EQ("kept\r\n", readFile(board.c("BBS/" + std::string(255 - 7, 'L') + "/KEEP.BAK")));
  EXPECT_TRUE(eventsOf(r.transcript, "exec").empty());
}

// Termination signals ------------------------------------------------------------

TEST(RunnerTrust, SigtermAndSighupEndTheRunAndReachTheRunningCommand) {
  // The command gets the same signal; one that does not end within 5
  // seconds gets SIGKILL. Either way the run ends as Ctrl-Break ends it
  // and no command is left running.
  struct SignalCase {
    const char* name;
    int signalNumber;
    bool commandIgnoresIt;
    std::string firstError;
    std::string heldTail;  // the command held at its last run; "": the first command
  };
  // The last command of the run, which nothing is written after. With the
  // DIR files off the log trailer runs twice: it is held the second time.
  const std::string lastTail =
      "/c Echo               KestrelNet node 9:555/147                >>B:\\KESTR541.LOG";
  const SignalCase cases[] = {
      {"SIGTERM", SIGTERM, false, "kestrel: exit 3: ", ""},
      {"SIGHUP", SIGHUP, false, "kestrel: exit 3: ", ""},
      {"SIGTERM to a command that ignores it", SIGTERM, true, "kestrel: killed by signal 9: ", ""},
      {"SIGTERM during the last command", SIGTERM, false, "kestrel: exit 3: ", lastTail},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerSite site;
    std::string pidFile = site.tmp.path("command.pid");
    std::string gotFile = site.tmp.path("command.got");
    std::string script = site.tmp.path("slow.sh");
    std::string trap = c.commandIgnoresIt ? "trap '' TERM HUP\n"
                                          : "trap 'echo got > " + shellQuote(gotFile) + "; exit 3' TERM HUP\n";
    // The other commands go to doscmd at once.
    std::string seen = site.tmp.path("seen");
    std::string others =
        c.heldTail.empty()
            ? ""
            : "if [ \"$1\" != " + shellQuote(c.heldTail) + " ] || [ ! -e " + shellQuote(seen) +
                  " ]; then [ \"$1\" = " + shellQuote(c.heldTail) + " ] && : > " + shellQuote(seen) +
                  "\nexec " + shellQuote(binPath("doscmd")) + " \"$@\"\nfi\n";
    writeScript(script, others + trap + "echo $$ > " + shellQuote(pidFile) + ".new && mv " +
                            shellQuote(pidFile) + ".new " + shellQuote(pidFile) +
                            "\nn=0\nwhile [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\nexit 0\n");
    RunOptions o;
    o.env = {"COMSPEC=" + script};
    auto sent = std::make_shared<bool>(false);
    int signalNumber = c.signalNumber;
    o.whileRunning = [=](const RunningProgram& p) {
      if (*sent || !fileExists(pidFile)) return;
      *sent = kill(p.pid, signalNumber) == 0;
    };
    RunResult r = site.run(o);
    ASSERT_TRUE(*sent);
    EXPECT_EQ(255, r.exitCode) << r.output << r.errors;
    EXPECT_NE(std::string::npos, r.output.find("^C\n")) << r.output;
    EXPECT_EQ("exit 255", shortEvents(r).back());
    int commandPid = std::atoi(readFile(pidFile).c_str());
    EXPECT_TRUE(processIsGone(commandPid));
    if (!c.commandIgnoresIt) {
      EXPECT_EQ("got\n", readFile(gotFile));
    }
    // No command ran after the one that was running; it is named as failed.
    std::size_t ran = c.heldTail.empty() ? 1 : 18;
    EXPECT_EQ(ran, execTails(r).size());
    std::vector<std::string> errors = lines(r.errors);
    ASSERT_EQ(3u, errors.size()) << r.errors;
    EXPECT_EQ(c.firstError + (c.heldTail.empty() ? "/c Echo. >>B:\\KESTR541.LOG" : c.heldTail), errors[0]);
    EXPECT_EQ(countLine(1, ran), errors[1]);
    EXPECT_EQ("kestrel: broken off by Ctrl-C, SIGTERM or SIGHUP", errors[2]);
  }
}

TEST(RunnerTrust, ASecondCtrlCWhileACommandRunsLeavesNoCommandRunning) {
  // The second Ctrl-C is the way out of a program that seems stuck: it ends
  // at once, and the command it was waiting for goes with it, so nothing
  // works on past the run (and its released lock).
  RunnerSite site;
  std::string pidFile = site.tmp.path("command.pid");
  std::string doneFile = site.tmp.path("command.done");
  std::string script = site.tmp.path("slow.sh");
  writeScript(script, "trap '' INT\necho $$ > " + shellQuote(pidFile) + ".new && mv " + shellQuote(pidFile) +
                          ".new " + shellQuote(pidFile) + "\nsleep 2\necho done > " + shellQuote(doneFile) +
                          "\n");
  RunOptions o;
  o.env = {"COMSPEC=" + script};
  auto sent = std::make_shared<int>(0);
  o.whileRunning = [=](const RunningProgram& p) {
    if (*sent >= 2 || !fileExists(pidFile)) return;
    if (kill(p.pid, SIGINT) == 0) ++*sent;
    usleep(100000);
  };
  RunResult r = site.run(o);
  ASSERT_EQ(2, *sent);
  EXPECT_EQ(255, r.exitCode) << r.output << r.errors;
  int commandPid = std::atoi(readFile(pidFile).c_str());
  for (int i = 0; i < 100 && !processIsGone(commandPid); ++i) usleep(10000);
  EXPECT_TRUE(processIsGone(commandPid));
  usleep(2500000);
  EXPECT_FALSE(fileExists(doneFile));
}

TEST(RunnerTrust, AStartThatALauncherChangedStillRunsEveryCommand) {
  // Each launcher starts kestrel with something of its own changed, then
  // execs it; the run still does all its work and says nothing on standard
  // error.
  struct LauncherCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;  // then kestrel's path, which the launcher execs
    bool hangUpWhileACommandRuns;
    int timeoutSeconds;
  };
  const LauncherCase cases[] = {
      // Started under nohup: a hang-up while a command runs changes nothing.
      // The command outlasts the 5 seconds after which a hang-up passed on
      // would be followed by SIGKILL.
      {"SIGHUP ignored, then a hang-up", "/bin/sh", {"-c", "trap '' HUP; exec \"$0\""}, true, 60},
      // Some supervisors start their programs with SIGCHLD ignored: the
      // kernel then reaps the children itself and sends no signal when one
      // ends. Each command must still be waited for.
      {"SIGCHLD ignored",
       "/usr/bin/python3",
       {"-c",
        "import os, signal, sys\nsignal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
        "os.execv(sys.argv[1], sys.argv[1:])"},
       false,
       20},
      // Standard output closed: the first file the run opens would otherwise
      // become standard output, the screen would go into it, and the commands
      // would start without one. Only the screen is lost.
      {"standard output closed", "/bin/sh", {"-c", "exec \"$0\" >&-"}, false, 60},
  };
  for (const LauncherCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerSite site;
    RunOptions o = site.options();
    o.program = c.program;
    o.args = c.args;
    o.args.push_back(binPath("kestrel"));
    o.timeoutSeconds = c.timeoutSeconds;
    auto sent = std::make_shared<bool>(false);
    if (c.hangUpWhileACommandRuns) {
      std::string pidFile = site.tmp.path("command.pid");
      std::string script = site.tmp.path("slow.sh");
      writeScript(script, "[ -e " + shellQuote(pidFile) + " ] && exec " + shellQuote(binPath("doscmd")) +
                              " \"$@\"\necho $$ > " + shellQuote(pidFile) + ".new && mv " +
                              shellQuote(pidFile) + ".new " + shellQuote(pidFile) +
                              "\nn=0\nwhile [ $n -lt 120 ]; do sleep 0.05; n=$((n+1)); done\nexec " +
                              shellQuote(binPath("doscmd")) + " \"$@\"\n");
      o.env = {"COMSPEC=" + script};
      o.whileRunning = [=](const RunningProgram& p) {
        if (*sent || !fileExists(pidFile)) return;
        *sent = kill(p.pid, SIGHUP) == 0;
      };
    }
    site.writeConfig();
    RunResult r = runProgram(o);
    if (c.hangUpWhileACommandRuns) {
      ASSERT_TRUE(*sent);
    }
    EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
    EXPECT_EQ("", r.errors);
    EXPECT_EQ(18u, execTails(r).size());
    EXPECT_NE(std::string::npos, readFile(site.b("KESTR541.LOG")).find("KestrelNet node 9:555/147"));
  }
}
