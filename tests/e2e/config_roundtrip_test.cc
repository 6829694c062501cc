// A Kestrel.Cfg made by kestrel-config is read by kestrel with the values the
// operator gave: the two programs meet only in this file.
#include <gtest/gtest.h>

#include "config_support.h"

namespace {

RunResult runBackup(const CreatorBoard& board) {
  RunOptions options;
  options.program = "kestrel";
  options.args = {"C:\\BBS\\GFILES"};
  options.workDir = board.startDir();
  options.drives = "C=" + board.c() + ";B=" + board.dir.path("b");
  return runProgram(options);
}

bool execTailHas(const RunResult& r, const std::string& piece) {
  for (const std::string& e : eventsOf(r.transcript, "exec"))
    if (jsonField(e, "tail").find(piece) != std::string::npos) return true;
  return false;
}

TEST(CreatorRoundTrip, TheRunnerBacksUpWithTheCreatorsAnswers) {
  CreatorBoard board;
  makeDirs(board.dir.path("b"));
  writeFile(board.c("BBS/BOARD.DAT"), "board");
  writeFile(board.c("BBS/OLD.BAK"), "keep me");
  writeFile(board.c("BBS/GFILES/WELCOME.TXT"), "welcome");
  writeFile(board.c("UTILS/TOOL.EXE"), "tool");
  // Defaults for the directories, BAK files kept, a log and a ZIP name of
  // the operator's own, no DIR files, one user-defined entry.
  RunResult made = board.run(defaults(6) + answer("n") + answer("nightly.log") + answer("n") +
                             answer("") + answer("mine.zip") + escKey + "c:\\utils\\*.*\n\n");
  ASSERT_EQ(0, made.exitCode) << made.output;

  RunResult r = runBackup(board);
  EXPECT_EQ(0, r.exitCode) << r.output;
  std::string log = readFile(board.dir.path("b/NIGHTLY.LOG"));
  EXPECT_NE(std::string::npos, log.find("Updating - C:\\UTILS\\*.*")) << log;
  EXPECT_TRUE(fileExists(board.dir.path("b/BBSFILES.ZIP")));
  EXPECT_TRUE(fileExists(board.dir.path("b/GFILES.ZIP")));
  EXPECT_TRUE(fileExists(board.dir.path("b/MINE.ZIP")));
  EXPECT_TRUE(execTailHas(r, "PkZip -u -b B:\\MINE.ZIP C:\\UTILS\\*.*"));
  // deleteBak "N": the BAK file is left alone.
  EXPECT_EQ("keep me", readFile(board.c("BBS/OLD.BAK")));
}

TEST(CreatorRoundTrip, SkippedAreasAndNoUserEntriesAreNotArchived) {
  CreatorBoard board;
  makeDirs(board.dir.path("b"));
  writeFile(board.c("BBS/BOARD.DAT"), "board");
  RunResult made = board.run(defaults(1) + answer("s") + answer("s") + answer("s") +
                             answer("s") + defaults(3) + answer("n") + answer("n") + escKey);
  ASSERT_EQ(0, made.exitCode) << made.output;

  RunResult r = runBackup(board);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(fileExists(board.dir.path("b/KESTR541.LOG")));
  EXPECT_FALSE(execTailHas(r, "PkZip"));
  for (const char* archive : {"BBSFILES.ZIP", "GFILES.ZIP", "BBSUTILS.ZIP"})
    EXPECT_FALSE(fileExists(board.dir.path(std::string("b/") + archive))) << archive;
}

}  // namespace
