// The DIR-file phase, run by the real kestrel with doscmd and pkzip. The
// fixed areas and the user entries are off so that the phase's commands come
// first; the board data file lies in C:\BBS\GFILES unless a test says so.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runner_board.h"

namespace {

// This names the folder as the program sees it. The tests put the data file there through
// c("BBS/GFILES"), the host path of the same folder, so the two must change together.
const char gfilesArg[] = "C:\\BBS\\GFILES";
// In the expected screen texts a | stands for the end of a line, so this message starts after a
// finished line and leaves an empty one behind it.
const char notFound[] =
    "|***You must backup your \\GFILES in order to process the .DIR files|"
    "Please specify the path to your \\GFILES in the configuration file.||";

// The constructor makes the data file's folder but no data file, so each test chooses its own
// records or none. The three .DIR files are real, so that Pkzip has something to put into
// orb-dirs.zip.
struct DirBoard : Board {
  DirBoard() {
    for (int i = 1; i <= 4; ++i) config[std::size_t(i)] = "----";
    makeDirs(c("BBS/GFILES"));
    for (const char* name : {"GENERAL", "UPLOADS", "GAMES"})
      writeFile(c(std::string("BBS/DIRS/") + name + ".DIR"), std::string(name) + " files\r\n");
  }
};

std::string threeBoards() {
  return fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\") +
         fileBoardRecord("UPLOADS", "C:\\BBS\\DIRS\\") + fileBoardRecord("GAMES", "C:\\BBS\\DIRS\\");
}

// The commands before the log trailer: the trailer's echo lines all start
// "/c Echo. " or carry a run of spaces after "Echo".
std::vector<std::string> phaseTails(const RunResult& r) {
  std::vector<std::string> found;
  // Any command with Pkzip in it counts, whichever phase started it. The counts in the tests
  // therefore hold only while the areas and user entries stay off.
  for (const std::string& t : execTails(r))
    if (t.find("Updating - ") != std::string::npos || t.find("Pkzip") != std::string::npos)
      found.push_back(t);
  return found;
}

// This reads what reached the log, where phaseTails reads what was started, so a test using both
// also sees that the echo did its work. The lines keep the blank that stands before >> in the
// command.
std::vector<std::string> updatingLines(const Board& board) {
  std::vector<std::string> found;
  for (const std::string& line : board.log())
    if (line.rfind("Updating - ", 0) == 0) found.push_back(line);
  return found;
}

bool hasListFile(const Board& board) {
  // Names are compared in upper case because the list file's spelling on the host may differ in
  // case from TEST.TXT.
  for (const std::string& n : upperAll(dirNames(board.b(""))))
    if (n == "TEST.TXT") return true;
  return false;
}

}  // namespace

TEST(RunnerDirFiles, OffBranchClosesTheLogAndTheTrailerFollowsAgain) {
  for (const char* flag : {"N", "n"}) {
    SCOPED_TRACE(flag);
    DirBoard board;
    board.config[8] = flag;
    // With three good records in place, the flag alone can account for the missing archive and
    // commands.
    writeFile(board.c("BBS/GFILES/FBOARDS.DAT"), threeBoards());
    RunResult r = board.run({gfilesArg});
    ASSERT_EQ(0, r.exitCode) << r.output;

    std::vector<std::string> tails = execTails(r);
    // Eighteen is two commands for the skipped phase and the eight-line trailer twice: tails 0 and
    // 1, then 2 to 9, then 10 to 17. The comparison below holds the two trailers equal without
    // spelling them out.
    ASSERT_EQ(18u, tails.size());
    EXPECT_EQ("/c Echo. >>B:\\KESTR541.LOG", tails[0]);
    EXPECT_EQ("/c Echo Skipping DIR files... >>B:\\KESTR541.LOG", tails[1]);
    EXPECT_EQ(std::vector<std::string>(tails.begin() + 2, tails.begin() + 10),
              std::vector<std::string>(tails.begin() + 10, tails.end()));

    std::vector<std::string> log = board.log();
    // The log must hold at least three lines before the last eighteen, which are the ones these
    // same eighteen commands wrote. The check also keeps end() - 18 within the vector.
    ASSERT_GE(log.size(), 3u + 18u);
    std::vector<std::string> end(log.end() - 18, log.end());
    EXPECT_EQ("", end[0]);
    EXPECT_EQ("Skipping DIR files... ", end[1]);
    EXPECT_EQ("", end[2]);
    EXPECT_NE(std::string::npos, end[5].find("Thank you for using \"Kestrel\" version 5.43"));
    EXPECT_EQ(std::vector<std::string>(end.begin() + 2, end.begin() + 10),
              std::vector<std::string>(end.begin() + 10, end.end()));

    std::string screen = screenText(r);
    EXPECT_NE(std::string::npos, screen.find("DIR flag = \"OFF\" Skipping DIR files...|"));
    EXPECT_EQ(4 + 16, colourOf(r, " \"OFF\""));
    EXPECT_FALSE(fileExists(board.b("orb-dirs.zip")));
  }
}

TEST(RunnerDirFiles, NoOrdinaryDataFileShowsMessagesAndRunsNothing) {
  struct WhereCase {
    const char* name;
    std::vector<std::string> args;
    bool directoryNamedLikeIt;  // an FBOARDS.DAT that is a directory
  };
  // The three cases cover each way to miss the file: the default place, a wrong argument, and a
  // right argument where the name belongs to a directory. None of them is a failure of the run,
  // which still ends 0.
  const WhereCase cases[] = {
      {"no argument, nothing at the root of B:", {}, false},
      {"argument with no data file", {"C:\\BBS\\NOWHERE"}, false},
      {"a directory of that name", {gfilesArg}, true},
  };
  for (const WhereCase& k : cases) {
    SCOPED_TRACE(k.name);
    DirBoard board;
    // A lookup that asked only whether the name exists would accept this directory and go on to
    // read it.
    if (k.directoryNamedLikeIt) makeDirs(board.c("BBS/GFILES/FBOARDS.DAT"));
    RunResult r = board.run(k.args);
    ASSERT_EQ(0, r.exitCode) << r.output;
    std::string screen = screenText(r);
    EXPECT_NE(std::string::npos, screen.find("DIR flag = \"ON\" Continuing...|" + std::string(notFound)));
    EXPECT_EQ(4 + 16, colourOf(r, "Please specify the path to your \\GFILES in the configuration file."));
    EXPECT_TRUE(phaseTails(r).empty());
    EXPECT_TRUE(updatingLines(board).empty());
    EXPECT_FALSE(fileExists(board.b("orb-dirs.zip")));
    // Only the trailer ran, from the start-up directory.
    for (const std::string& cwd : execCwds(r)) EXPECT_EQ("C:\\BBS", cwd);
  }
}

TEST(RunnerDirFiles, DataFileIsFoundWhereTheArgumentOrTheBackupRootSays) {
  struct FoundCase {
    const char* name;
    std::vector<std::string> args;
    std::string hostDir;  // relative to the board's temporary folder
  };
  // Each case puts the data file in one place only, so finding its single record proves which
  // folder was searched. In the last case the second argument names a folder the test never makes,
  // and it must not matter.
  const FoundCase cases[] = {
      {"argument", {gfilesArg}, "c/BBS/GFILES"},
      {"argument with a trailing backslash", {"C:\\BBS\\GFILES\\"}, "c/BBS/GFILES"},
      {"no argument: the root of the backup drive", {}, "b"},
      {"only the first word counts", {"C:\\BBS\\GFILES", "C:\\ELSEWHERE"}, "c/BBS/GFILES"},
  };
  for (const FoundCase& k : cases) {
    SCOPED_TRACE(k.name);
    DirBoard board;
    writeFile(board.tmp.path(k.hostDir + "/FBOARDS.DAT"), fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\"));
    RunResult r = board.run(k.args);
    ASSERT_EQ(0, r.exitCode) << r.output;
    // One record costs two commands, an Echo into the log and a Pkzip into the archive.
    EXPECT_EQ(2u, phaseTails(r).size());
    EXPECT_EQ((std::vector<std::string>{"GENERAL.DIR"}), upperAll(zipMembers(board.b("orb-dirs.zip"))));
  }
}

TEST(RunnerDirFiles, ThreeRecordsGiveThreeRowsSixCommandsAndThreeLogLines) {
  DirBoard board;
  writeFile(board.c("BBS/GFILES/FBOARDS.DAT"), threeBoards());
  RunResult r = board.run({gfilesArg});
  ASSERT_EQ(0, r.exitCode) << r.output;

  const std::vector<std::string> expected = {
      "/c Echo Updating - C:\\BBS\\DIRS\\GENERAL.DIR >>B:\\KESTR541.LOG",
      "/c Pkzip -u -b orb-dirs.zip C:\\BBS\\DIRS\\GENERAL.DIR >>NUL",
      "/c Echo Updating - C:\\BBS\\DIRS\\UPLOADS.DIR >>B:\\KESTR541.LOG",
      "/c Pkzip -u -b orb-dirs.zip C:\\BBS\\DIRS\\UPLOADS.DIR >>NUL",
      "/c Echo Updating - C:\\BBS\\DIRS\\GAMES.DIR >>B:\\KESTR541.LOG",
      "/c Pkzip -u -b orb-dirs.zip C:\\BBS\\DIRS\\GAMES.DIR >>NUL",
  };
  EXPECT_EQ(expected, phaseTails(r));
  for (int i = 0; i < 6; ++i) EXPECT_EQ("B:\\", execCwds(r)[std::size_t(i)]);
  EXPECT_EQ((std::vector<std::string>{"Updating - C:\\BBS\\DIRS\\GENERAL.DIR ",
                                      "Updating - C:\\BBS\\DIRS\\UPLOADS.DIR ",
                                      "Updating - C:\\BBS\\DIRS\\GAMES.DIR "}),
            updatingLines(board));
  EXPECT_EQ((std::vector<std::string>{"GAMES.DIR", "GENERAL.DIR", "UPLOADS.DIR"}),
            upperAll(zipMembers(board.b("orb-dirs.zip"))));
  EXPECT_TRUE(zipTestsClean(board.b("orb-dirs.zip")));
  // The list file is gone; the destination's test file went with the final check.
  EXPECT_FALSE(hasListFile(board));

  std::string screen = screenText(r);
  // One dot is shown for each record read. The status line is 14 blanks, 50 characters of text and
  // 15 blanks, 79 columns in all, and the first row's text follows it with no line end between.
  EXPECT_NE(std::string::npos,
            screen.find("DIR flag = \"ON\" Continuing...|Searching for all your DIR files to backup "
                        "|...|Found 3 DIR files to be processed.|"
                        "              Processing the 3 found *.DIR files, Please Wait...      "
                        "         Updating - C:\\BBS\\DIRS\\GENERAL.DIR|"));
  EXPECT_EQ(15, colourOf(r, "."));
  Dump dump = parseDump(r.dump);
  // The three records take rows 18 to 20 and the log line takes row 21. Offset 2 in the string is
  // column 3 on the screen. "Updating - " has 11 characters, so the name starts at column 14,
  // where the white attribute is checked below.
  EXPECT_EQ("Updating - C:\\BBS\\DIRS\\GENERAL.DIR", dumpRow(dump, 18).substr(2, 34));
  EXPECT_EQ("Updating - C:\\BBS\\DIRS\\GAMES.DIR", dumpRow(dump, 20).substr(2, 32));
  EXPECT_EQ("Writing B:\\KESTR541.LOG", dumpRow(dump, 21).substr(2, 23));
  EXPECT_EQ(0x01, dumpAttr(dump, 3, 18));   // blue on the list window's black
  EXPECT_EQ(0x0F, dumpAttr(dump, 14, 18));  // the name in white
  EXPECT_EQ(0x04, dumpAttr(dump, 3, 21));
}

TEST(RunnerDirFiles, OddRecordsStillGiveTheirLines) {
  // A record that would split a list line or end the list is left out of
  // the list file, and one too long for its commands keeps its row, but
  // neither starts a command: the run ends 23 and the boards after it are
  // still archived.
  struct RecordCase {
    const char* name;
    std::string data;
    const char* found;  // "Found N DIR files"
    std::vector<std::string> rows;
    std::size_t tails;  // the phase's commands started
    int exitCode;
  };
  // The found count is of records read, not of commands: the Ctrl-Z case finds four but starts six
  // commands, two for each of the three good boards. In the last case the full name has 82 + 8 + 4
  // = 94 characters, which makes command tails of 131 and 128, more than the 127 bytes a DOS
  // command tail can have.
  const RecordCase cases[] = {
      {"empty file", "", "|Found 0 DIR files to be processed.|", {}, 0, 0},
      {"both strings empty", fileBoardRecord("", ""), "|.|Found 1 DIR files", {"Updating - .DIR|"},
       2, 0},
      {"a CR is left out of the list", fileBoardRecord("GEN\rRAL", "C:\\BBS\\DIRS\\"),
       "|.|Found 1 DIR files", {}, 0, 23},
      {"a Ctrl-Z is left out of the list",
       fileBoardRecord("GEN\x1a", "C:\\BBS\\DIRS\\") + threeBoards(), "|....|Found 4 DIR files",
       {"Updating - C:\\BBS\\DIRS\\GENERAL.DIR|", "Updating - C:\\BBS\\DIRS\\UPLOADS.DIR|",
        "Updating - C:\\BBS\\DIRS\\GAMES.DIR|"},
       6, 23},
      {"length bytes beyond their fields take the fields",
       fileBoardRecord("GENERALX", std::string(82, 'P'), 200, 255), "|.|Found 1 DIR files",
       {"Updating - " + std::string(82, 'P') + "GENERALX.DIR|"}, 0, 23},
  };
  for (const RecordCase& k : cases) {
    SCOPED_TRACE(k.name);
    DirBoard board;
    writeFile(board.c("BBS/GFILES/FBOARDS.DAT"), k.data);
    RunResult r = board.run({gfilesArg});
    ASSERT_EQ(k.exitCode, r.exitCode) << r.output;
    std::string screen = screenText(r);
    EXPECT_NE(std::string::npos, screen.find(k.found));
    std::string rows;
    for (const std::string& row : k.rows) rows += row;
    // The rows must stand directly between the status line and the log line, so a row too many or
    // too few fails as well as a wrong one.
    EXPECT_NE(std::string::npos, screen.find("Please Wait...               " + rows + "Writing B:\\KESTR541.LOG|"));
    EXPECT_EQ(k.tails, phaseTails(r).size());
    // Both sides are truth values: the message must be there when the run ends 23 and absent when
    // it ends 0. It names record 1 because the odd record comes first in each case.
    EXPECT_EQ(k.exitCode != 0, r.errors.find("kestrel: not started (FBOARDS.DAT record 1 ") !=
                                   std::string::npos)
        << r.errors;
    EXPECT_FALSE(hasListFile(board));
  }
}

// Empty strings are not treated as a fault. The extension is added all the same, both commands
// run, and the run ends 0 although DirBoard makes no file called .DIR.
TEST(RunnerDirFiles, EmptyRecordRunsBothCommandsOnTheBareExtension) {
  DirBoard board;
  writeFile(board.c("BBS/GFILES/FBOARDS.DAT"), fileBoardRecord("", ""));
  RunResult r = board.run({gfilesArg});
  ASSERT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ((std::vector<std::string>{"/c Echo Updating - .DIR >>B:\\KESTR541.LOG",
                                      "/c Pkzip -u -b orb-dirs.zip .DIR >>NUL"}),
            phaseTails(r));
  EXPECT_EQ((std::vector<std::string>{"Updating - .DIR "}), updatingLines(board));
}

// All records are read into the list before the first command starts, so a fault in the second
// record also keeps the good first one from being archived. The run ends before the step that
// would remove the list file.
TEST(RunnerDirFiles, PartialRecordEndsWith100AndLeavesTheListFile) {
  DirBoard board;
  writeFile(board.c("BBS/GFILES/FBOARDS.DAT"),
            fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\") + std::string(50, 'x'));
  RunResult r = board.run({gfilesArg});
  EXPECT_EQ(100, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 100 at "));
  EXPECT_NE(std::string::npos, screenText(r).find("|..")) << "the partial record gets its dot";
  ASSERT_TRUE(hasListFile(board));
  std::string list;
  for (const std::string& n : dirNames(board.b("")))
    if (upperAll({n})[0] == "TEST.TXT") list = readFile(board.b(n));
  // The list holds folder and name only; the .DIR seen in the commands is added later.
  EXPECT_EQ("C:\\BBS\\DIRS\\GENERAL\r\n", list);
  EXPECT_TRUE(phaseTails(r).empty());
  EXPECT_TRUE(updatingLines(board).empty());
  EXPECT_FALSE(fileExists(board.b("orb-dirs.zip")));
}

TEST(RunnerDirFiles, DataFileThatCannotBeOpenedForWritingEndsWith5) {
  DirBoard board;
  writeFile(board.c("BBS/GFILES/FBOARDS.DAT"), threeBoards());
  makeReadOnly(board.c("BBS/GFILES/FBOARDS.DAT"));
  RunResult r = board.run({gfilesArg});
  EXPECT_EQ(5, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 5 at "));
  EXPECT_TRUE(phaseTails(r).empty());
}

TEST(RunnerDirFiles, NameWithRedirectionIsSkippedAndNothingIsRedirected) {
  DirBoard board;
  // The good record stands between the bad ones, which shows that a skip does not end the loop.
  // The last record has its sign in the folder instead of the name, so the check must cover the
  // joined path.
  writeFile(board.c("BBS/GFILES/FBOARDS.DAT"),
            fileBoardRecord("GEN>X", "C:\\BBS\\DIRS\\") + fileBoardRecord("GAMES", "C:\\BBS\\DIRS\\") +
                fileBoardRecord("A|B", "C:\\BBS\\DIRS\\") + fileBoardRecord("UP", "<C:\\BBS\\"));
  RunResult r = board.run({gfilesArg});
  // Such a skip leaves the exit code at 0, unlike the records with a CR or Ctrl-Z, which end the
  // run with 23.
  ASSERT_EQ(0, r.exitCode) << r.output;

  EXPECT_EQ((std::vector<std::string>{
                "/c Echo Updating - C:\\BBS\\DIRS\\GAMES.DIR >>B:\\KESTR541.LOG",
                "/c Pkzip -u -b orb-dirs.zip C:\\BBS\\DIRS\\GAMES.DIR >>NUL"}),
            phaseTails(r));
  std::string screen = screenText(r);
  EXPECT_NE(std::string::npos, screen.find("Skipping - C:\\BBS\\DIRS\\GEN>X.DIR (holds < > or |)|"));
  EXPECT_NE(std::string::npos, screen.find("Skipping - C:\\BBS\\DIRS\\A|B.DIR (holds < > or |)|"));
  EXPECT_NE(std::string::npos, screen.find("Skipping - <C:\\BBS\\UP.DIR (holds < > or |)|"));
  EXPECT_NE(std::string::npos, screen.find("|Found 4 DIR files to be processed.|"));
  for (const std::string& t : execTails(r)) {
    EXPECT_EQ(std::string::npos, t.find("GEN>X")) << t;
    EXPECT_EQ(std::string::npos, t.find("A|B")) << t;
  }
  // Nothing made in the backup folder besides the log, the archive and
  // the run lock.
  std::vector<std::string> after = upperAll(dirNames(board.b("")));
  EXPECT_EQ(upperAll({runLockName, "KESTR541.LOG", "ORB-DIRS.ZIP"}), after);
  EXPECT_EQ((std::vector<std::string>{"Updating - C:\\BBS\\DIRS\\GAMES.DIR "}), updatingLines(board));
}

TEST(RunnerDirFiles, HundredRecordsWrapTheStatusLineOntoRow24) {
  DirBoard board;
  std::string data;
  // The same board a hundred times is not merged into one: each record gets its own two commands,
  // hence the 200 below.
  for (int i = 0; i < 100; ++i) data += fileBoardRecord("GAMES", "C:\\BBS\\DIRS\\");
  writeFile(board.c("BBS/GFILES/FBOARDS.DAT"), data);
  RunResult r = board.run({gfilesArg});
  ASSERT_EQ(0, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, screenText(r).find("|Found 100 DIR files to be processed.|"));
  EXPECT_EQ(200u, phaseTails(r).size());
  // 81 columns: the last blank lands on row 24 in yellow on blue, where the
  // completion line that later rewrites row 23 leaves it.
  Dump dump = parseDump(r.dump);
  // The three digits of 100 make the text 52 characters, and 14 + 52 + 15 is 81. In 0x1E the 1 is
  // the blue background and the E the yellow letter. The next cell must still be 0x07, so exactly
  // one blank ran over.
  EXPECT_EQ(0x1E, dumpAttr(dump, 1, 24));
  EXPECT_EQ(0x07, dumpAttr(dump, 2, 24));
}

TEST(RunnerDirFiles, RecordCountGoesPast32767) {
  // Without an interpreter no command starts, so many records cost little;
  // each is a failed command.
  DirBoard board;
  std::string data;
  // 32768 is one more than a signed 16-bit counter can hold.
  for (int i = 0; i < 32768; ++i) data += fileBoardRecord("G", "");
  writeFile(board.c("BBS/GFILES/FBOARDS.DAT"), data);
  RunResult r = board.run({gfilesArg}, false);
  ASSERT_EQ(23, r.exitCode) << r.output;
  // The one cause is said once.
  EXPECT_EQ("kestrel: no command was started: COMSPEC is not set; set it to the path of doscmd\n"
            "kestrel: 65544 of 65544 commands failed\n",
            r.errors);
  EXPECT_NE(std::string::npos, screenText(r).find("|Found 32768 DIR files to be processed.|"));
}
