// The user-defined entries phase, run by the real kestrel with doscmd and
// pkzip. The fixed areas are skipped so that the entries' commands come first.
#include <gtest/gtest.h>

#include "runner_board.h"

namespace {

const char noDirectories[] =
    "    No Directories were found to process, please check the .CFG file.";

struct EntriesBoard : Board {
  EntriesBoard() {
    for (int i = 1; i <= 4; ++i) config[std::size_t(i)] = "----";
  }
};

std::vector<std::string> userTails(const RunResult& r) {
  std::vector<std::string> found;
  for (const std::string& t : execTails(r))
    if (t.find("Updating - ") != std::string::npos || t.find("PkZip") != std::string::npos)
      found.push_back(t);
  return found;
}

}  // namespace

TEST(RunnerUserEntries, OnlyExactlyNSwitchesThePhaseOff) {
  struct FlagCase {
    const char* flag;
    bool on;
  };
  // A file with only ten lines: switched on, the phase finds no line 11.
  const FlagCase cases[] = {{"N", false}, {"n", true}, {"NO", true}, {"YES", true}, {"", true}};
  for (const FlagCase& k : cases) {
    SCOPED_TRACE(k.flag);
    EntriesBoard board;
    board.config[9] = k.flag;
    RunResult r = board.run();
    ASSERT_EQ(0, r.exitCode) << r.output;
    std::string screen = screenText(r);
    if (k.on) {
      EXPECT_NE(std::string::npos,
                screen.find("User Defined Directory Flag = \"ON\" Continuing...||"
                            "======================[Processing Misc. Directories]"
                            "=======================|**" +
                            std::string(noDirectories) +
                            "|===========================[Processing Complete]"
                            "===========================||"));
      EXPECT_EQ(4 + 16, colourOf(r, " \"ON\""));
      EXPECT_EQ(12 + 16, colourOf(r, noDirectories));
    } else {
      EXPECT_NE(std::string::npos, screen.find("User Defined Directory Flag = \"OFF\" Skipping...|"));
      EXPECT_EQ(4 + 16, colourOf(r, " \"OFF\""));
      EXPECT_EQ(std::string::npos, screen.find("Processing Misc."));
    }
    EXPECT_EQ(3, colourOf(r, "User Defined Directory Flag ="));
    EXPECT_TRUE(userTails(r).empty());
  }
}

TEST(RunnerUserEntries, EachEntryIsLoggedAndAddedToTheOneUpperCasedArchive) {
  EntriesBoard board;
  board.config[4] = "C:\\BBS\\MSGS";  // leaves another directory current before the phase
  writeFile(board.c("BBS/MSGS/GENERAL.MSG"), "hello\r\n");
  writeFile(board.c("UTILS/PKUNZIP.EXE"), "tool\r\n");
  writeFile(board.c("UTILS/LIST.COM"), "tool\r\n");
  writeFile(board.d("DOORS/TRADEWAR.EXE"), "door\r\n");
  board.config[9] = "Y";
  for (const char* line : {"bbsutils.zip", "c:\\utils\\*.*", "", "", "D:\\DOORS", ""})
    board.config.push_back(line);
  RunResult r = board.run();
  ASSERT_EQ(0, r.exitCode) << r.output;

  std::vector<std::string> tails = userTails(r);
  const std::vector<std::string> expected = {
      "/c Echo Updating - C:\\UTILS\\*.*>>B:\\KESTR541.LOG",
      "/C PkZip -u -b B:\\BBSUTILS.ZIP C:\\UTILS\\*.*>>NUL",
      "/c Echo Updating - D:\\DOORS>>B:\\KESTR541.LOG",
      "/C PkZip -u -b B:\\BBSUTILS.ZIP D:\\DOORS>>NUL",
  };
  // The messages area's own command comes first.
  ASSERT_EQ(5u, tails.size());
  EXPECT_EQ(expected, std::vector<std::string>(tails.begin() + 1, tails.end()));
  std::vector<std::string> cwds = execCwds(r);
  EXPECT_EQ("C:\\BBS", cwds[1]);

  std::vector<std::string> log = board.log();
  std::vector<std::string> updating;
  for (const std::string& line : log)
    if (line.rfind("Updating - ", 0) == 0) updating.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"Updating - C:\\UTILS\\*.*", "Updating - D:\\DOORS"}),
            updating);
  // pkzip's own report of these runs is thrown away.
  EXPECT_EQ(std::string::npos, readFile(board.b("KESTR541.LOG")).find("TRADEWAR"));

  EXPECT_EQ((std::vector<std::string>{"LIST.COM", "PKUNZIP.EXE", "TRADEWAR.EXE"}),
            upperAll(zipMembers(board.b("BBSUTILS.ZIP"))));

  std::string screen = screenText(r);
  EXPECT_NE(std::string::npos,
            screen.find("Updating - C:\\UTILS\\*.*|Updating - D:\\DOORS|Processed 2 directories.|"));
  EXPECT_EQ(1, colourOf(r, "Updating - "));
  EXPECT_EQ(15, colourOf(r, "C:\\UTILS\\*.*"));
  EXPECT_EQ(8, colourOf(r, "Processed "));
  EXPECT_EQ(15, colourOf(r, "2"));
  EXPECT_EQ(8, colourOf(r, " directories."));
}

TEST(RunnerUserEntries, SummaryCountsNonEmptyEntries) {
  struct CountCase {
    std::string cfgTail;  // lines 11 on, as bytes
    std::string summary;
    std::vector<std::string> tails;
  };
  const CountCase cases[] = {
      {"BBSUTILS.ZIP\r\nC:\\UTILS\\*.*\r\n\r\n",
       "|Processed 1 directory.|",
       {"/c Echo Updating - C:\\UTILS\\*.*>>B:\\KESTR541.LOG",
        "/C PkZip -u -b B:\\BBSUTILS.ZIP C:\\UTILS\\*.*>>NUL"}},
      // Written by the creator with no entry: line 11, then the closing empty line.
      {"BBSUTILS.ZIP\r\n\r\n", std::string("|**") + noDirectories + "|", {}},
      // An empty line 11 leaves the archive path as the directory alone.
      {"\r\nC:\\UTILS\\*.*\r\n\r\n",
       "|Processed 1 directory.|",
       {"/c Echo Updating - C:\\UTILS\\*.*>>B:\\KESTR541.LOG",
        "/C PkZip -u -b B:\\ C:\\UTILS\\*.*>>NUL"}},
      // Ctrl-Z ends the file: the text before it is still an entry.
      {"BBSUTILS.ZIP\r\nC:\\UTILS\\*.*\x1a" "D:\\DOORS\r\nD:\\GAMES\r\n",
       "|Processed 1 directory.|",
       {"/c Echo Updating - C:\\UTILS\\*.*>>B:\\KESTR541.LOG",
        "/C PkZip -u -b B:\\BBSUTILS.ZIP C:\\UTILS\\*.*>>NUL"}},
  };
  for (const CountCase& k : cases) {
    SCOPED_TRACE(k.cfgTail);
    EntriesBoard board;
    board.config[9] = std::string("Y");  // not from "Y": a false -Wrestrict of g++ 12
    writeFile(board.c("UTILS/LIST.COM"), "tool\r\n");
    board.writeConfig(k.cfgTail);
    RunResult r = board.runRaw();
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(k.tails, userTails(r));
    EXPECT_NE(std::string::npos, screenText(r).find(k.summary));
  }
}

TEST(RunnerUserEntries, CountGoesPast32767) {
  // Without an interpreter no command starts, so many entries cost little;
  // each is a failed command.
  EntriesBoard board;
  board.config[9] = "Y";
  std::string tail = "BBSUTILS.ZIP\r\n";
  for (int i = 0; i < 32768; ++i) tail += "C:\\X\r\n";
  board.writeConfig(tail);
  RunResult r = board.runRaw({}, false);
  ASSERT_EQ(23, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.errors.find("kestrel: 65544 of 65544 commands failed\n"))
      << r.errors.substr(r.errors.size() > 100 ? r.errors.size() - 100 : 0);
  EXPECT_NE(std::string::npos, screenText(r).find("|Processed 32768 directories.|"));
}
