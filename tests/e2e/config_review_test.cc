// kestrel-config's review menu: every answer in its column, the keys that
// re-ask a question, and the keys that only redraw.
#include <gtest/gtest.h>

#include "config_support.h"

namespace {

// Each label is 54 characters wide with its colon at index 52, so a value starts at screen column
// 55. The index follows the menu's rows: with no wrapped value, labels[i] belongs on row 6 + i,
// which puts question 0 at index 9 and the [U] row at index 10.
const char* const labels[] = {
    "[1] Backup files will be written to...              : ",
    "[2] The Path to your BBS directory is...            : ",
    "[3] The Path to your GFILES directory is...         : ",
    "[4] The Path to your ALTERNATE TXT directory is...  : ",
    "[5] The Path to your MESSAGES directory is...       : ",
    "[6] Amount of data to backup, You have chosen...    : ",
    "[7] Delete ALL *.Bak files before backup begins...  : ",
    "[8] The name of your log file will be...            : ",
    "[9] Process all my DIR files [Y/N]? You said...     : ",
    "[0] Allow user defined directories [Y/N]? You said. : ",
    "[U] The user defined ZIPFILE will be called...      : ",
};
// The whole prompt as one row of the dump, 57 characters. The transcript holds it in pieces, so
// event checks look for its first piece, "[ESC] to save...", instead.
const char* const menuPrompt = "[ESC] to save...or [Edit Answers - 1,2,3,4,5,6,7,8,9,0,U]";
// The five leading spaces belong to the text: the visible part runs from column 6 to column 66,
// and the transcript shows all of it as a single event.
const char* const closingMessage =
    "     [[> Configuration Complete... Thanks for using Kestrel... <]]";
// The stored answers to questions 1 to 9, as the menu shows them and as the file holds them.
// Question 0 is left out because the tests vary it; tenLines() adds it.
const std::vector<std::string> defaultValues = {
    "B:", "C:\\BBS", "C:\\BBS\\GFILES", "C:\\BBS\\GFILES\\TXTFILES", "C:\\BBS\\MSGS",
    "ALL", "Y", "KESTR541.LOG", "Y"};

// Takes question 0's answer in its stored form, so "N" here goes with firstPass("n"), which takes
// what is typed. The result serves both as menu values and as the expected lines of the file.
std::vector<std::string> tenLines(const std::string& userDirs) {
  std::vector<std::string> lines = defaultValues;
  lines.push_back(userDirs);
  return lines;
}

// Counts how often the menu was drawn. countOf() compares whole events, so this relies on the red
// prompt's first piece being a text event of its own.
int menuShown(const RunResult& r) {
  return countOf(screenEvents(r.transcript), std::string("4|") + "[ESC] to save...");
}

// Esc is the first key at the menu, so the final dump still holds the menu's first drawing with
// the closing message under it.
TEST(CreatorReview, EscAtOnceShowsEveryAnswerInItsColumnsThenTheClosingMessage) {
  CreatorBoard board;
  RunResult r = board.run(firstPass("n") + escKey);
  ASSERT_EQ(0, r.exitCode);
  EXPECT_EQ(1, menuShown(r));
  Dump dump = parseDump(r.dump);
  EXPECT_EQ(screenLine(""), dumpRow(dump, 4));
  EXPECT_EQ(screenLine(""), dumpRow(dump, 5));
  std::vector<std::string> values = tenLines("N");
  // Ten answers fill rows 6 to 15; values[9] is question 0's "N" on row 15.
  for (int i = 0; i < 10; ++i) {
    int row = 6 + i;
    EXPECT_EQ(screenLine(labels[i] + values[std::size_t(i)]), dumpRow(dump, row));
    // Index 52 of the row is column 53, since screen columns count from 1.
    EXPECT_EQ(':', dumpRow(dump, row)[52]) << row;
    // The white text ends with the value: for "B:" the columns checked are 1 to 56.
    for (int column = 1; column <= 54 + int(values[std::size_t(i)].size()); ++column)
      EXPECT_EQ(0x0F, dumpAttr(dump, column, row)) << column << "," << row;
  }
  // No [U] row unless question 0 holds exactly Y; then the red prompt, and
  // after Esc one line ended, one empty line and the message in magenta.
  EXPECT_EQ(screenLine(""), dumpRow(dump, 16));
  EXPECT_EQ(screenLine(menuPrompt), dumpRow(dump, 17));
  for (int column = 1; column <= 57; ++column) EXPECT_EQ(0x04, dumpAttr(dump, column, 17));
  EXPECT_EQ(screenLine(""), dumpRow(dump, 18));
  EXPECT_EQ(screenLine(closingMessage), dumpRow(dump, 19));
  for (int column = 6; column <= 66; ++column) EXPECT_EQ(0x05, dumpAttr(dump, column, 19));
  // The line end after the closing message on row 19 leaves the cursor at the start of row 20.
  EXPECT_EQ(1, dump.cursorColumn);
  EXPECT_EQ(20, dump.cursorRow);
  std::vector<std::string> events = screenEvents(r.transcript);
  EXPECT_TRUE(inOrder(events, {"key 27", "eol", "eol", std::string("5|") + closingMessage,
                               "beep", "eol"}));
  EXPECT_EQ(crlf(tenLines("N")), board.config());
}

// The field redraws counts keys as the menu reads them, so one extended key counts as 2. The keys
// are a std::string because an extended key contains a zero byte, which would end a C string.
struct RedrawCase {
  const char* name;
  std::string keys;
  int redraws;
};

// A key that wrongly opened a question would add a default prompt to the ten of the first pass,
// and that question would also swallow the Esc meant to end the run.
TEST(CreatorReview, KeysThatAreNoMenuKeyOnlyRedrawTheMenu) {
  const RedrawCase cases[] = {
      {"Enter, Space and a letter", "\n x", 3},
      {"U while question 0 is not Y", "Uu", 2},
      {"F1 is 0 and then ;", extendedKey(';'), 2},
      {"Up is 0 and then H", extendedKey('H'), 2},
  };
  for (const RedrawCase& c : cases) {
    CreatorBoard board;
    RunResult r = board.run(firstPass("n") + c.keys + escKey);
    ASSERT_EQ(0, r.exitCode) << c.name;
    // One drawing on entry and one more for each key read: "\n x" is three keys and gives four
    // menus.
    EXPECT_EQ(1 + c.redraws, menuShown(r)) << c.name;
    std::vector<std::string> events = screenEvents(r.transcript);
    // No question after the first pass's ten.
    int questions = 0;
    // Questions are counted by their brown default prompt, whose text differs from question to
    // question, hence the test on the start of the event.
    for (const std::string& e : events)
      if (e.rfind("6|Default=", 0) == 0) ++questions;
    EXPECT_EQ(10, questions) << c.name;
    EXPECT_EQ(std::string::npos, r.transcript.find("[U] The user")) << c.name;
    EXPECT_EQ(crlf(tenLines("N")), board.config()) << c.name;
  }
}

// Alt-N sends 0 and then 49, and 49 is also the character 1. The zero byte is not the character 0
// (48), so it only redraws the menu; the second byte then opens question 1. That makes three
// menus: on entry, after the zero, and after the new answer.
TEST(CreatorReview, AltNIsScanCodeOneAndOpensQuestionOne) {
  CreatorBoard board;
  RunResult r = board.run(firstPass("n") + extendedKey('1') + answer("a:") + escKey);
  ASSERT_EQ(0, r.exitCode);
  EXPECT_EQ(3, menuShown(r));
  std::vector<std::string> events = screenEvents(r.transcript);
  EXPECT_TRUE(inOrder(events, {"4|[ESC] to save...", "key 0", "4|[ESC] to save...", "key 49",
                               "14|Enter the path to your backup directory... ", "line a:",
                               "4|[ESC] to save...", "key 27"}));
  std::vector<std::string> lines = tenLines("N");
  lines[0] = "A:";
  EXPECT_EQ(crlf(lines), board.config());
}

// The first pass already takes the default ZIP name, so MY.ZIP in the file shows that the menu's
// answer replaced it. The Enter after Esc ends the entries dialog at once, which leaves the empty
// twelfth line.
TEST(CreatorReview, LowerCaseUOpensTheZipNameQuestion) {
  CreatorBoard board;
  RunResult r = board.run(firstPass("") + answer("") + "u" + answer("my.zip") + escKey + "\n");
  ASSERT_EQ(0, r.exitCode);
  std::vector<std::string> lines = tenLines("Y");
  lines.push_back("MY.ZIP");
  lines.push_back("");
  EXPECT_EQ(crlf(lines), board.config());
}

TEST(CreatorReview, ZeroChangedToYGoesOnToTheZipNameAndShowsItsRow) {
  CreatorBoard board;
  RunResult r = board.run(firstPass("n") + "0" + answer("y") + answer("") + escKey + "\n");
  ASSERT_EQ(0, r.exitCode);
  std::vector<std::string> events = screenEvents(r.transcript);
  const std::string q0 = "14|Are you going to have any user defined directories?... ";
  const std::string qU = "14|What will be the name of you User Defined ZIPFILE?... ";
  // The first match is the first pass's question 0, so the search starts again one event later to
  // find the one opened from the menu.
  int second0 = indexOf(events, q0, indexOf(events, q0) + 1);
  ASSERT_GE(second0, 0);
  // If no menu followed, this would be -1 and the check below would fail, as it should.
  int nextMenu = indexOf(events, "4|[ESC] to save...", second0);
  int zip = indexOf(events, qU, second0);
  EXPECT_TRUE(zip > second0 && zip < nextMenu);

  // The menu with the [U] row stays above the entries dialog.
  Dump dump = parseDump(r.dump);
  // With question 0 at Y the [U] row takes row 16, which moves the empty row to 17 and the prompt
  // to 18.
  EXPECT_EQ(screenLine(std::string(labels[9]) + "Y"), dumpRow(dump, 15));
  EXPECT_EQ(screenLine(std::string(labels[10]) + "BBSUTILS.ZIP"), dumpRow(dump, 16));
  EXPECT_EQ(screenLine(""), dumpRow(dump, 17));
  EXPECT_EQ(screenLine(menuPrompt), dumpRow(dump, 18));
  std::vector<std::string> lines = tenLines("Y");
  lines.push_back("BBSUTILS.ZIP");
  lines.push_back("");
  EXPECT_EQ(crlf(lines), board.config());
}

// Nothing follows Esc in the key script because no entries dialog opens once question 0 is N.
// KEEP.ZIP was accepted earlier but must appear neither in the file nor on the menu, so the prompt
// is back on row 17.
TEST(CreatorReview, ZeroChangedAwayFromYHidesTheZipNameAndWritesTenLines) {
  CreatorBoard board;
  RunResult r = board.run(firstPass("") + answer("keep.zip") + "0" + answer("n") + escKey);
  ASSERT_EQ(0, r.exitCode);
  EXPECT_EQ(crlf(tenLines("N")), board.config());
  Dump dump = parseDump(r.dump);
  EXPECT_EQ(screenLine(menuPrompt), dumpRow(dump, 17));
}

// In the first pass a skipped GFILES directory makes a Y at question 9 go back to question 3. From
// the menu there is no such check: question 9 is asked once in the whole run and keeps its Y. The
// skip is stored as "----" but shown in words.
TEST(CreatorReview, GfilesSkippedInTheMenuLeavesQuestionNineAlone) {
  CreatorBoard board;
  RunResult r = board.run(firstPass("n") + "3" + answer("s") + escKey);
  ASSERT_EQ(0, r.exitCode);
  EXPECT_EQ(1, countOf(screenEvents(r.transcript),
                       "14|Should Kestrel process all your DIR files?... "));
  Dump dump = parseDump(r.dump);
  EXPECT_EQ(screenLine(std::string(labels[2]) + "Will not be processed"), dumpRow(dump, 8));
  EXPECT_EQ(screenLine(std::string(labels[8]) + "Y"), dumpRow(dump, 14));
  std::vector<std::string> lines = tenLines("N");
  lines[2] = "----";
  EXPECT_EQ(crlf(lines), board.config());
}

// A value starts at column 55, so 26 characters fit up to column 80 and the other 14 of the 40 go
// to row 7. The later rows move down by one: question 0 from 15 to 16 and the prompt from 17 to
// 18.
TEST(CreatorReview, AValueTooLongForItsRowWrapsAndPushesTheRowsDown) {
  CreatorBoard board;
  std::string longValue = "B:\\BACKUPS\\NIGHTLY\\BOARD-ONE\\2024-SET-A1";  // 40 characters
  ASSERT_EQ(40u, longValue.size());
  RunResult r = board.run(answer(longValue) + defaults(8) + answer("n") + escKey);
  ASSERT_EQ(0, r.exitCode);
  Dump dump = parseDump(r.dump);
  EXPECT_EQ(std::string(labels[0]) + longValue.substr(0, 26), dumpRow(dump, 6));
  EXPECT_EQ(screenLine(longValue.substr(26)), dumpRow(dump, 7));
  EXPECT_EQ(screenLine(std::string(labels[1]) + "C:\\BBS"), dumpRow(dump, 8));
  EXPECT_EQ(screenLine(std::string(labels[9]) + "N"), dumpRow(dump, 16));
  EXPECT_EQ(screenLine(menuPrompt), dumpRow(dump, 18));
  // The wrap exists on the screen alone; the file holds the value in one line.
  EXPECT_EQ(longValue, crlfLines(board.config()).at(0));
}

}  // namespace
