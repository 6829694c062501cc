// kestrel-config writing Kestrel.Cfg: the lines and their order, the
// user-defined entries dialog, the start-up checks, and an earlier file that
// survives an interrupted or failed creator byte for byte.
#include <gtest/gtest.h>

#include "config_support.h"

namespace {

// The tenth line holds the answer to question 0. Only a Y there is followed by an eleventh line,
// the archive name, so tests that answer N expect the first nine lines, then N.
const std::vector<std::string> defaultLines = {
    "B:", "C:\\BBS", "C:\\BBS\\GFILES", "C:\\BBS\\GFILES\\TXTFILES", "C:\\BBS\\MSGS",
    "ALL", "Y", "KESTR541.LOG", "Y", "Y", "BBSUTILS.ZIP"};
// Three lines that differ from what the tests' answers produce, so a comparison tells an untouched
// file from a rewritten or cut-off one.
const std::string earlierConfig = "D:\r\nC:\\OLD\r\n----\r\n";

TEST(CreatorWrite, EveryDefaultAcceptedWritesTheDefaultLinesAndTheEntries) {
  CreatorBoard board;
  // The empty answer after the first pass accepts the archive name, which is asked for because
  // question 0 was left at Y. Esc then leaves the review menu for the entries dialog. The doubled
  // newline at the end gives the empty entry that closes it.
  RunResult r =
      board.run(firstPass("") + answer("") + escKey + "c:\\utils\\*.*\n" + "d:\\notes.txt\n\n");
  EXPECT_EQ(0, r.exitCode);
  std::vector<std::string> lines = defaultLines;
  // The empty entry that ends the dialog is written too, so the file closes with a blank line.
  for (const char* entry : {"C:\\UTILS\\*.*", "D:\\NOTES.TXT", ""}) lines.push_back(entry);
  EXPECT_EQ(crlf(lines), board.config());
  // Only Kestrel.Cfg in the start-up directory: no temporary file is left,
  // and the last directory test (GFILES) did not move the file.
  EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
  EXPECT_FALSE(fileExists(board.c("BBS/GFILES/Kestrel.Cfg")));
  std::vector<std::string> events = transcriptEvents(r.transcript);
  // Stops the test here when the transcript is too short, since the index arithmetic below would
  // otherwise wrap around.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ("beep", jsonField(events[events.size() - 3], "e"));
  EXPECT_EQ("eol", jsonField(events[events.size() - 2], "e"));
  EXPECT_EQ(0, jsonInt(events.back(), "code"));
}

TEST(CreatorWrite, EntriesAreNumberedUpperCasedAndEndedByTheEmptyLine) {
  CreatorBoard board;
  std::string keys = firstPass("") + answer("") + escKey;
  std::vector<std::string> lines = defaultLines;
  // Eleven entries take the prompt's number from one digit to two.
  for (int i = 1; i <= 11; ++i) {
    keys += "c:\\area" + std::to_string(i) + "\\*.txt\n";
    lines.push_back("C:\\AREA" + std::to_string(i) + "\\*.TXT");
  }
  // An entry of spaces is no empty entry: it is written and the dialog goes on.
  keys += "   \n\n";
  lines.push_back("   ");
  lines.push_back("");
  RunResult r = board.run(keys);
  ASSERT_EQ(0, r.exitCode);
  EXPECT_EQ(crlf(lines), board.config());
  // Eleven areas, the entry of spaces and the empty one make 13 prompts. A prompt #14 would mean
  // that the empty entry had not ended the dialog.
  for (int i = 1; i <= 13; ++i)
    EXPECT_NE(std::string::npos,
              r.output.find("Drive:\\path\\filename #" + std::to_string(i) + " ? -"))
        << i;
  EXPECT_EQ(std::string::npos, r.output.find("#14 "));
  std::vector<std::string> events = screenEvents(r.transcript);
  // The number before each bar is the colour attribute in decimal: 9, 15, 14, 12 and 3 here are
  // the 0x09, 0x0F, 0x0E, 0x0C and 0x03 that the next test reads from the screen. The typed line
  // is still in lower case at this point; upper-casing shows only in the file.
  EXPECT_TRUE(inOrder(events, {"key 27", "eol", "eol", "9|Enter all the ",
                               "15|User Defined Drive:\\Path\\Filename(s) ",
                               "9|to include in the backup.", "eol", "14|When you are done just hit ",
                               "12|<RETURN> ", "14|to save...", "eol",
                               "3|Drive:\\path\\filename #", "line c:\\area1\\*.txt"}));
}

TEST(CreatorWrite, EntriesDialogShowsItsColoursBelowTheMenu) {
  CreatorBoard board;
  // The lone newline makes the very first entry empty, so the dialog ends at prompt #1 and the
  // file gets just the blank line after the defaults.
  RunResult r = board.run(firstPass("") + answer("") + escKey + "\n");
  ASSERT_EQ(0, r.exitCode);
  Dump dump = parseDump(r.dump);
  EXPECT_EQ(screenLine(""), dumpRow(dump, 19));
  EXPECT_EQ(screenLine("Enter all the User Defined Drive:\\Path\\Filename(s) to include in the "
                       "backup."),
            dumpRow(dump, 20));
  EXPECT_EQ(screenLine("When you are done just hit <RETURN> to save..."), dumpRow(dump, 21));
  EXPECT_EQ(screenLine("Drive:\\path\\filename #1 ? - "), dumpRow(dump, 22));
  EXPECT_EQ(screenLine("     [[> Configuration Complete... Thanks for using Kestrel... <]]"),
            dumpRow(dump, 24));
  // Columns count from 1 and both ends are included: "Enter all the " has 14 characters and fills
  // 1 to 14, so the 37 characters of the next piece fill 15 to 51. A changed text shifts the spans
  // after it.
  struct Span { int row, from, to, attr; };
  for (Span s : {Span{20, 1, 14, 0x09}, Span{20, 15, 51, 0x0F}, Span{20, 52, 76, 0x09},
                 Span{21, 1, 27, 0x0E}, Span{21, 28, 36, 0x0C}, Span{21, 37, 46, 0x0E},
                 Span{22, 1, 28, 0x03}})
    for (int column = s.from; column <= s.to; ++column)
      EXPECT_EQ(s.attr, dumpAttr(dump, column, s.row)) << column << "," << s.row;
  EXPECT_EQ(crlf({"B:", "C:\\BBS", "C:\\BBS\\GFILES", "C:\\BBS\\GFILES\\TXTFILES",
                  "C:\\BBS\\MSGS", "ALL", "Y", "KESTR541.LOG", "Y", "Y", "BBSUTILS.ZIP", ""}),
            board.config());
}

TEST(CreatorWrite, SkippedAreasAreWrittenAsFourHyphens) {
  CreatorBoard board;
  // One default, four skips, three defaults and two N answers give the ten lines expected below.
  // Both cases of the letter are typed, since either must skip.
  RunResult r = board.run(defaults(1) + answer("s") + answer("S") + answer("s") + answer("s") +
                          defaults(3) + answer("n") + answer("n") + escKey);
  ASSERT_EQ(0, r.exitCode);
  EXPECT_EQ(crlf({"B:", "----", "----", "----", "----", "ALL", "Y", "KESTR541.LOG", "N", "N"}),
            board.config());
}

TEST(CreatorWrite, AnEarlierFileIsReplacedUnderItsOwnName) {
  // On a case-sensitive file system a creator that wrote one fixed spelling would leave two files
  // for the other, which the check of the directory's names would catch.
  for (const char* name : {"Kestrel.Cfg", "KESTREL.CFG"}) {
    CreatorBoard board;
    writeFile(board.startDir() + "/" + name, earlierConfig);
    RunResult r = board.run(firstPass("n") + escKey);
    ASSERT_EQ(0, r.exitCode) << name;
    std::vector<std::string> lines(defaultLines.begin(), defaultLines.begin() + 9);
    lines.push_back("N");
    EXPECT_EQ(crlf(lines), readFile(board.startDir() + "/" + name)) << name;
    EXPECT_EQ(std::vector<std::string>{name}, board.startDirNames()) << name;
  }
}

TEST(CreatorWrite, TheTemporaryFileNeverTakesAnOperatorsFile) {
  CreatorBoard board;
  const std::vector<std::string> theirs = {"KESTREL.$$$", "KESTREL0.$$$", "kestrel1.$$$"};
  for (const std::string& name : theirs) writeFile(board.startDir() + "/" + name, name + " data");
  RunResult r = board.run(firstPass("n") + escKey);
  ASSERT_EQ(0, r.exitCode);
  for (const std::string& name : theirs)
    EXPECT_EQ(name + " data", readFile(board.startDir() + "/" + name)) << name;
  std::vector<std::string> names = theirs;
  names.push_back("Kestrel.Cfg");
  // The expected names must be in the byte order of the listing, where KESTREL0.$$$ comes before
  // Kestrel.Cfg and kestrel1.$$$ comes last.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, board.startDirNames());
  // The tenth line is N only in the new configuration; at() throws, and so fails the test, if the
  // file is shorter.
  EXPECT_EQ("N", crlfLines(board.config()).at(9));
}

struct InterruptCase {
  const char* name;
  std::string keys;
};

// Running out of keys must end the creator just as Ctrl-C does, with ^C on the screen and exit
// code 255. The cases reach from the first question to the entries dialog, where answers have
// already been accepted.
TEST(CreatorWrite, AnInterruptedCreatorLeavesTheEarlierFileByteForByte) {
  const InterruptCase cases[] = {
      {"no input at all", ""},
      {"Ctrl-C while an answer is typed", "c:\\ba\x03"},
      {"Ctrl-C at a confirmation", "x:\n\x03"},
      {"Ctrl-C in the review menu", firstPass("n") + "\x03"},
      {"end of input in the review menu", firstPass("n")},
      {"end of input among the entries", firstPass("") + answer("") + escKey + "c:\\one\n"},
      {"Ctrl-C among the entries", firstPass("") + answer("") + escKey + "c:\\one\n\x03"},
  };
  for (const InterruptCase& c : cases) {
    CreatorBoard board;
    writeFile(board.configPath(), earlierConfig);
    RunResult r = board.run(c.keys);
    EXPECT_EQ(255, r.exitCode) << c.name;
    EXPECT_NE(std::string::npos, r.output.find("^C")) << c.name;
    EXPECT_EQ(earlierConfig, board.config()) << c.name;
    EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames()) << c.name;
  }
}

// The first two obstacles concern the name Kestrel.Cfg itself and end in error 5; the third
// concerns the whole drive and ends in error 150.
enum class Obstacle { readOnlyFile, directoryOfThatName, writeProtectedDrive };
struct StartupFailure {
  const char* name;
  Obstacle obstacle;
  int exitCode;
};

TEST(CreatorWrite, AConfigurationThatCannotBeReplacedEndsTheCreatorBeforeTheFirstScreen) {
  const StartupFailure cases[] = {
      {"a read-only Kestrel.Cfg", Obstacle::readOnlyFile, 5},
      {"a directory named Kestrel.Cfg", Obstacle::directoryOfThatName, 5},
      {"a write-protected drive", Obstacle::writeProtectedDrive, 150},
  };
  for (const StartupFailure& c : cases) {
    CreatorBoard board;
    if (c.obstacle == Obstacle::directoryOfThatName) makeDirs(board.configPath());
    else writeFile(board.configPath(), earlierConfig);
    // The file becomes read-only only after its contents are written, or the setup itself could
    // fail.
    if (c.obstacle == Obstacle::readOnlyFile) {
      makeReadOnly(board.configPath());
    }
    // These keys would complete a normal run, so a creator that missed the obstacle would go on to
    // exit code 0 instead of stopping for lack of input.
    RunResult r = board.run(firstPass("n") + escKey, "",
                            c.obstacle == Obstacle::writeProtectedDrive ? ",ro" : "");
    EXPECT_EQ(c.exitCode, r.exitCode) << c.name;
    EXPECT_NE(std::string::npos,
              r.output.find("Runtime error " + std::to_string(c.exitCode) + " at "))
        << c.name << ": " << r.output;
    // No cleared screen and no key read show that the check came before the first question, so an
    // operator never types answers that cannot be saved.
    EXPECT_TRUE(eventsOf(r.transcript, "clear").empty()) << c.name;
    EXPECT_TRUE(eventsOf(r.transcript, "key").empty()) << c.name;
    EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames()) << c.name;
    // A directory has no contents to compare; for that case the check of the names above is what
    // shows it is still there.
    if (c.obstacle != Obstacle::directoryOfThatName) {
      EXPECT_EQ(earlierConfig, board.config()) << c.name;
    }
  }
}

}  // namespace
