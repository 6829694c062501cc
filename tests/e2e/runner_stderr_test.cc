// What the runner says on standard error when a run does not end 0: the
// sysop reads it in the morning's mail, with no screen to look at, so each
// line names the file as DOS and as the host know it and the reason in
// words, and a failed archiver command says which files it left out.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "runner_board.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The four areas and no DIR-file phase: 4 archive commands, the two log
// trailers' 8 each and the phase's 2 log lines.
struct AreasBoard : Board {
  AreasBoard() {
    addAreas();
    config[8].assign(1, 'N');
  }
};
constexpr int areasCommands = 4 + 8 + 2 + 8;
const std::string bbsCommand = "/C PkZip -u -b B:\\BBSFILES.ZIP  >>B:\\KESTR541.LOG";

std::string countLine(int failed, int all, int leftOut = 0) {
  return "kestrel: " + std::to_string(failed) + " of " + std::to_string(all) + " commands failed" +
         (leftOut == 0 ? "" : ", " + std::to_string(leftOut) + (leftOut == 1 ? " file" : " files") + " left out");
}

}  // namespace

TEST(RunnerStderr, EveryWayOutNamesTheFileAndTheReason) {
  struct WayOut {
    const char* name;
    bool asUnprivileged;
    // Changes the board and the way it is run; gives the texts standard
    // error must hold, each on a line of its own (a line ends with the
    // last one's text when `lastLine` is set).
    std::function<std::vector<std::string>(AreasBoard&, RunOptions&)> prepare;
    int exitCode;
    std::string lastLine;  // "": not asserted
  };
  const WayOut cases[] = {
      {"a test file of another user's", true,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         writeFile(b.b("Test.Txt"), "");
         chmod(b.b("Test.Txt").c_str(), 0644);
         return {"kestrel: B:\\Test.Txt (" + b.b("Test.Txt") +
                 "): cannot write: permission denied (owned by root, mode 0644); remove it"};
       },
       5, ""},
      {"a backup folder the run may not write", true,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         chown(b.b("").c_str(), 0, 0);
         chmod(b.b("").c_str(), 0755);
         return {"kestrel: B:\\Test.Txt (" + b.b("Test.Txt") +
                     "): cannot create the test file: permission denied (the folder B:\\ is owned by root, mode 0755)",
                 "let nobody write "};
       },
       5, ""},
      {"a backup folder whose parent is missing", false,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         b.config[0] = "B:\\NOPE\\DEEPER";
         return {"kestrel: B:\\NOPE\\DEEPER (" + b.b("NOPE/DEEPER") +
                 "): cannot make the backup folder: path not found (no folder B:\\NOPE)"};
       },
       3, ""},
      {"a backup drive that is not mapped", false,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         b.config[0] = "E:\\BACKUP";
         return {"kestrel: E:\\BACKUP: cannot make the backup folder: drive E: is not in KESTREL_DRIVES"};
       },
       15, ""},
      {"a run-time error", false,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         b.config[2] = "C:\\BBS\\NOT-THERE";
         return {"kestrel: C:\\BBS\\NOT-THERE (" + b.c("BBS/NOT-THERE") +
                 "): cannot enter the folder: path not found (Runtime error 3 at ChDir C:\\BBS\\NOT-THERE)"};
       },
       3, ""},
      {"no Kestrel.Cfg", false,
       [](AreasBoard& b, RunOptions& o) -> std::vector<std::string> {
         makeDirs(b.c("ELSEWHERE"));
         o.workDir = b.c("ELSEWHERE");
         return {"kestrel: C:\\ELSEWHERE\\Kestrel.Cfg (" + b.c("ELSEWHERE/Kestrel.Cfg") +
                 "): cannot open: not found; make it with kestrel-config in that folder"};
       },
       1, ""},
      {"a file of the trash list", false,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         writeFile(b.c("BBS/KR-Trash.Fil"), "BAD.DAT\r\n");
         writeFile(b.c("BBS/GFILES/BAD.DAT"), "trash\r\n");
         return {"kestrel: C:\\BBS\\GFILES\\BAD.DAT (" + b.c("BBS/GFILES/BAD.DAT") +
                 "): stopped the run: it is on the trash list C:\\BBS\\KR-Trash.Fil; check it, then remove it"};
       },
       1, ""},
      {"another run's lock", false,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         return {"kestrel: B:\\" + runLockName + " (" + b.b(runLockName) +
                 "): cannot take the run lock: another run (process " + std::to_string(getpid()) +
                 ") is backing up to " + b.b("").substr(0, b.b("").size() - 1) + "; nothing was changed"};
       },
       24, ""},
      {"a drive map that names a drive twice", false,
       [](AreasBoard& b, RunOptions& o) -> std::vector<std::string> {
         o.drives = b.drives + ";C=" + b.d("");
         return {"kestrel: KESTREL_DRIVES: drive C: is mapped twice"};
       },
       3, ""},
      {"COMSPEC unset", false,
       [](AreasBoard&, RunOptions& o) -> std::vector<std::string> {
         o.withComspec = false;
         return {"kestrel: no command was started: COMSPEC is not set; set it to the path of doscmd"};
       },
       23, countLine(areasCommands, areasCommands)},
      {"a file pkzip may not read", true,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         // No *.BAK clean-up: the folder is not the run's to write.
         b.config[6] = "N";
         chmod(b.c("BBS/USERS.DAT").c_str(), 0600);
         return {"pkzip: left out C:\\BBS\\USERS.DAT (" + b.c("BBS/USERS.DAT") + "): cannot open: access denied",
                 "kestrel: pkzip ended 18: files were left out: " + bbsCommand};
       },
       23, countLine(1, areasCommands, 1)},
      {"a file whose DOS path passes 255", false,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         std::string name = std::string(245, 'L') + ".DAT";
         writeFile(b.c("BBS/" + name), "long\r\n");
         return {"pkzip: left out C:\\BBS\\" + name + " (" + b.c("BBS/" + name) +
                     "): its DOS path is longer than 255 characters",
                 "kestrel: pkzip ended 18: files were left out: " + bbsCommand};
       },
       23, countLine(1, areasCommands, 1)},
      {"a damaged archive", false,
       [](AreasBoard& b, RunOptions&) -> std::vector<std::string> {
         writeFile(b.b("BBSFILES.ZIP"), "PK\x03\x04 not an archive at all");
         return {"pkzip: B:\\BBSFILES.ZIP (" + b.b("BBSFILES.ZIP") + "): damaged: ",
                 "; it was left as it was, and nothing is added to it while it is there; see what can "
                 "still be read with unzip -t " + b.b("BBSFILES.ZIP") + " and pkzip -v B:\\BBSFILES.ZIP; "
                 "move it aside, and the next run starts a new one",
                 "kestrel: pkzip ended 3: the archive is damaged or not a ZIP file: " + bbsCommand};
       },
       23, countLine(1, areasCommands)},
  };
  std::string skipped;
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asUnprivileged && !whyNoUnprivilegedUser().empty()) {
      skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
      continue;
    }
    AreasBoard board;
    RunOptions o = board.options();
    o.asUnprivileged = c.asUnprivileged;
    if (c.asUnprivileged) {
      openToUnprivileged(board.tmp, board.c("BBS"), false);
      openToUnprivileged(board.tmp, board.b(""), true);
    }
    std::vector<std::string> expected = c.prepare(board, o);
    int held = -1;
    if (std::string(c.name) == "another run's lock") {
      held = open(board.b(runLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
    }
    board.writeConfig();
    RunResult r = runProgram(o);
    if (held >= 0) close(held);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output << r.errors;
    // Nothing of it reached the screen.
    for (const std::string& text : expected) {
      EXPECT_NE(std::string::npos, r.errors.find(text)) << text << "\n" << r.errors;
      EXPECT_EQ(std::string::npos, r.output.find(text)) << text;
    }
    std::vector<std::string> lines = linesOf(r.errors);
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines)
      EXPECT_TRUE(line.rfind("kestrel: ", 0) == 0 || line.rfind("pkzip: ", 0) == 0) << line;
    if (!c.lastLine.empty() && !lines.empty()) {
      EXPECT_EQ(c.lastLine, lines.back()) << r.errors;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run (" << whyNoUnprivilegedUser() << "): " << skipped;
}

TEST(RunnerStderr, AnEmptyComspecIsSaidOnce) {
  // Set but empty: one line, then the count of every command the run meant
  // to start.
  AreasBoard board;
  RunOptions o = board.options();
  o.withComspec = false;
  o.program = "/usr/bin/env";
  o.args = {"COMSPEC=", binPath("kestrel")};
  board.writeConfig();
  RunResult r = runProgram(o);
  EXPECT_EQ(23, r.exitCode);
  EXPECT_EQ(std::vector<std::string>({"kestrel: no command was started: COMSPEC is empty; set it to the path of doscmd",
                                      countLine(areasCommands, areasCommands)}),
            linesOf(r.errors));
}

TEST(RunnerStderr, TheArchiverNotesTakeAnyNumberOfFilesAndLeaveNothingBehind) {
  // More notes than a pipe holds (64 KiB), so a runner that read them
  // through one while it waited for the command would wait for ever. The
  // file they go into is the command's own: 0600 in a folder of 0700.
  AreasBoard board;
  const int files = 300;
  for (int i = 0; i < files; ++i) {
    std::string number = std::to_string(1000 + i);
    writeFile(board.c("BBS/" + std::string(245, 'L') + number + ".DAT"), "long\r\n");
  }
  std::string tmpDir = board.tmp.path("tmp");
  makeDirs(tmpDir);
  std::string seen = board.tmp.path("seen");
  std::string script = board.tmp.path("modes.sh");
  writeScript(script, "stat -c %a \"$KESTREL_PKZIP_NOTES\" \"$(dirname \"$KESTREL_PKZIP_NOTES\")\" >> " +
                          shellQuote(seen) + "\nexec " + shellQuote(binPath("doscmd")) + " \"$@\"\n");
  RunOptions o = board.options();
  o.env = {"TMPDIR=" + tmpDir, "COMSPEC=" + script};
  board.writeConfig();
  RunResult r = runProgram(o);
  EXPECT_EQ(23, r.exitCode) << r.errors.substr(0, 500);
  std::vector<std::string> lines = linesOf(r.errors);
  int noted = 0;
  for (const std::string& line : lines)
    if (line.rfind("pkzip: left out C:\\BBS\\" + std::string(245, 'L'), 0) == 0) ++noted;
  EXPECT_EQ(files, noted);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(countLine(1, areasCommands, files), lines.back());
  // Each command had a file of its own, gone once it had ended.
  std::vector<std::string> modes = linesOf(readFile(seen));
  ASSERT_EQ(std::size_t(2 * areasCommands), modes.size());
  for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(i % 2 == 0 ? "600" : "700", modes[i]);
  EXPECT_EQ(std::vector<std::string>{}, dirNames(tmpDir));
  // The screen and the log do not show them twice.
  EXPECT_EQ(std::string::npos, r.output.find("pkzip: left out"));
}
