// kestrel-config's question screens: the title box, the prompts and their
// defaults, the echo and confirmation, the directory checks and question 9's
// need of a GFILES directory.
#include <gtest/gtest.h>

#include "config_support.h"

namespace {

// Twelve spaces, then a frame 50 columns wide, from column 13 to 62. Each frame character takes
// three bytes in UTF-8, so byte offsets and screen columns differ.
const std::string boxTop = "            \u250C" + [] {
  std::string rule;
  for (int i = 0; i < 48; ++i) rule += "\u2500";
  return rule;
}() + "\u2510";
const std::string boxMiddle =
    "            \u2502 [[>> Kestrel Configuration Creator v5.43  <<]] \u2502";
// Cuts the rule out of boxTop by bytes: offset 15 skips twelve spaces and the three-byte corner,
// and 144 bytes are 48 rule characters. boxTop must stay defined above this line, because the
// strings are initialised in order of definition.
const std::string boxBottom = "            \u2514" + boxTop.substr(12 + 3, 48 * 3) + "\u2518";

// The title box as every screen shows it on rows 1 to 3.
void expectTitleBox(const Dump& dump) {
  EXPECT_EQ(screenLine(boxTop), dumpRow(dump, 1));
  EXPECT_EQ(screenLine(boxMiddle), dumpRow(dump, 2));
  EXPECT_EQ(screenLine(boxBottom), dumpRow(dump, 3));
  for (int column = 13; column <= 62; ++column) {
    EXPECT_EQ(0x09, dumpAttr(dump, column, 1)) << column;
    EXPECT_EQ(0x09, dumpAttr(dump, column, 3)) << column;
  }
  // Row 2: light blue side, yellow arrows, magenta title, yellow, light blue.
  struct Span { int from, to, attr; };
  // The spans join without a gap and cover the frame's 50 columns: 1 + 5 + 38 + 4 + 2. Blanks are
  // checked too, such as column 14, which belongs to the yellow span.
  for (Span s : {Span{13, 13, 0x09}, Span{14, 18, 0x0E}, Span{19, 56, 0x05},
                 Span{57, 60, 0x0E}, Span{61, 62, 0x09}})
    for (int column = s.from; column <= s.to; ++column)
      EXPECT_EQ(s.attr, dumpAttr(dump, column, 2)) << column;
}

// Stopping the input at the confirmation freezes the question screen, so the dump can be checked
// cell by cell before a next question clears it.
TEST(CreatorQuestions, ScreenShowsBoxPromptDefaultAnswerAndEcho) {
  CreatorBoard board;
  // Question 2 answered in lower case; the input ends at the confirmation.
  RunResult r = board.run(answer("") + "c:\\bbs\n");
  // Input that runs out ends the program with 255 and leaves ^C on the screen at the place where
  // it was waiting.
  EXPECT_EQ(255, r.exitCode);
  Dump dump = parseDump(r.dump);
  expectTitleBox(dump);
  EXPECT_EQ(screenLine(""), dumpRow(dump, 4));
  EXPECT_EQ(screenLine("Enter the path to your BBS directory. [S]=Skip "), dumpRow(dump, 5));
  EXPECT_EQ(screenLine("Default=[C:\\BBS]> c:\\bbs"), dumpRow(dump, 6));
  // The confirmation shows the value as it will be stored, in upper case, while the typed line
  // above keeps its lower case.
  EXPECT_EQ(screenLine("[C:\\BBS] [ENTER] to Save...[Spacebar] to try again... ^C"),
            dumpRow(dump, 7));
  for (int column = 1; column <= 47; ++column) EXPECT_EQ(0x0E, dumpAttr(dump, column, 5));
  // The answer is echoed in brown, as typed, behind the brown default prompt.
  for (int column = 1; column <= 24; ++column) EXPECT_EQ(0x06, dumpAttr(dump, column, 6));
  EXPECT_EQ(0x09, dumpAttr(dump, 1, 7));
  // The value alone is yellow; the brackets around it, at columns 1 and 8, are light blue.
  for (int column = 2; column <= 7; ++column) EXPECT_EQ(0x0E, dumpAttr(dump, column, 7));
  EXPECT_EQ(0x09, dumpAttr(dump, 8, 7));
  for (int column = 9; column <= 54; ++column) EXPECT_EQ(0x04, dumpAttr(dump, column, 7));
  // The creator never sets a background: the start-up black stays.
  for (int row = 1; row <= 7; ++row)
    for (int column = 1; column <= 80; ++column)
      EXPECT_EQ(0, dumpAttr(dump, column, row) & 0x70) << column << "," << row;
}

// The echo is the stored value, which can differ from the default shown: "Default=[Yes]" is stored
// and echoed as "Y".
struct QuestionText {
  const char* prompt;
  const char* defaultPrompt;
  const char* echo;
};
// Listed in the order the program asks them, because the test below searches forward through the
// events. The ZIP name comes last and is asked because question 0's default is Y.
const QuestionText questionTexts[] = {
    {"Enter the path to your backup directory... ", "Default=[B:]> ", "B:"},
    {"Enter the path to your BBS directory. [S]=Skip ", "Default=[C:\\BBS]> ", "C:\\BBS"},
    {"Enter the path to your GFILES directory. [S]=Skip ", "Default=[C:\\BBS\\GFILES]> ",
     "C:\\BBS\\GFILES"},
    {"Enter the path to your ALTERNATE TEXT directory. [S]=Skip ",
     "Default=[C:\\BBS\\GFILES\\TXTFILES]> ", "C:\\BBS\\GFILES\\TXTFILES"},
    {"Enter the path to your MESSAGES directory. [S]=Skip ", "Default=[C:\\BBS\\MSGS]> ",
     "C:\\BBS\\MSGS"},
    {"Enter ALL for a full backup or SOME for partial backup... ", "Default=[ALL]> ", "ALL"},
    {"Have Kestrel delete all *.BAK file before backing up files?... ", "Default=[Yes]> ", "Y"},
    {"Enter the name of your Log File... ", "Default=[KESTR541.LOG]> ", "KESTR541.LOG"},
    {"Should Kestrel process all your DIR files?... ", "Default=[Yes]> ", "Y"},
    {"Are you going to have any user defined directories?... ", "Default=[Yes]> ", "Y"},
    {"What will be the name of you User Defined ZIPFILE?... ", "Default=[BBSUTILS.ZIP]> ",
     "BBSUTILS.ZIP"},
};

TEST(CreatorQuestions, EveryQuestionShowsItsTextsAndTakesItsDefault) {
  CreatorBoard board;
  // Ten default answers, one more for the ZIP name, Esc to leave the menu, and a last Enter to end
  // the entries dialog.
  RunResult r = board.run(firstPass("") + answer("") + escKey + "\n");
  ASSERT_EQ(0, r.exitCode) << r.output;
  std::vector<std::string> events = screenEvents(r.transcript);
  int at = 0;
  for (const QuestionText& q : questionTexts) {
    // Each question on a cleared screen: prompt in yellow, default prompt in
    // brown, the stored value in yellow between light blue brackets.
    at = indexOf(events, "clear", at);
    ASSERT_GE(at, 0) << q.prompt;
    // Matching starts at this question's clear, so events of earlier questions cannot stand in for
    // its own.
    std::vector<std::string> rest(events.begin() + at, events.end());
    EXPECT_TRUE(inOrder(rest, {"eol", std::string("14|") + q.prompt, "eol",
                               std::string("6|") + q.defaultPrompt, "line ", "9|[",
                               std::string("14|") + q.echo, "9|]", "4| [ENTER] to Save...",
                               "4|[Spacebar] to try again... ", "key 13", "eol"}))
        << q.prompt;
    // The ordered search would accept a question that was asked twice; the count rules that out.
    EXPECT_EQ(1, countOf(events, std::string("14|") + q.prompt)) << q.prompt;
    // Steps past this clear, since the next search would otherwise return the same one.
    ++at;
  }
}

// The input ends at the confirmation. The words shown are what the operator sees for a skip; in
// the file it becomes "----".
TEST(CreatorQuestions, LowerCaseSIsASkipAndEchoesWillNotBeProcessed) {
  CreatorBoard board;
  RunResult r = board.run(answer("") + "s\n");
  Dump dump = parseDump(r.dump);
  EXPECT_EQ(screenLine("[Will not be processed] [ENTER] to Save...[Spacebar] to try again... ^C"),
            dumpRow(dump, 7));
  // The 21 characters between the brackets, which stand at columns 1 and 23.
  for (int column = 2; column <= 22; ++column) EXPECT_EQ(0x0E, dumpAttr(dump, column, 7));
}

struct FailingDirectory {
  const char* name;
  const char* typed;
};
// All of these are typed at question 2. The blanks in two of them matter, because the answer is
// not trimmed. BBS fails because the current directory is still C:\KESTREL, which has no such
// subdirectory. Drive Q: is not mapped at all, while A: is mapped to a host folder that was never
// created.
const FailingDirectory failingDirectories[] = {
    {"SKIP is a name, not a skip", "SKIP"},
    {"a space before S is a name", " S"},
    {"spaces only are not empty", "   "},
    {"a missing directory", "c:\\bbs\\nope"},
    {"a drive that does not exist", "Q:\\BBS"},
    {"a drive that is not ready", "A:\\"},
    {"a relative name is taken from the current directory", "BBS"},
};

TEST(CreatorQuestions, AnAreaThatIsNoDirectoryGivesTheMessageAndThePause) {
  for (const FailingDirectory& c : failingDirectories) {
    CreatorBoard board;
    // The input ends at the pause, so the dump shows the message under it.
    RunResult r = board.run(answer("") + c.typed + "\n", ";A=" + board.dir.path("no-diskette"));
    // The pause waits for a line, so input that ends there gives the same 255 as at a
    // confirmation.
    EXPECT_EQ(255, r.exitCode) << c.name;
    Dump dump = parseDump(r.dump);
    EXPECT_EQ(screenLine("That directory doesn't exist... Please try again..."), dumpRow(dump, 7))
        << c.name;
    EXPECT_EQ(screenLine("[[>PAUSE<]]^C"), dumpRow(dump, 8)) << c.name;
    // The message has two colours: 31 columns in light red, then 20 in white from column 32 on.
    for (int column = 1; column <= 31; ++column) EXPECT_EQ(0x0C, dumpAttr(dump, column, 7));
    for (int column = 32; column <= 51; ++column) EXPECT_EQ(0x0F, dumpAttr(dump, column, 7));
    for (int column = 1; column <= 11; ++column) EXPECT_EQ(0x0F, dumpAttr(dump, column, 8));
    std::vector<std::string> events = screenEvents(r.transcript);
    // No confirmation is asked for an answer that failed its test.
    int answerAt = indexOf(events, std::string("line ") + c.typed);
    ASSERT_GE(answerAt, 0) << c.name;
    // Question 1 was confirmed with Enter earlier in the run, so the check for "key 13" must start
    // at the failed answer.
    std::vector<std::string> rest(events.begin() + answerAt, events.end());
    EXPECT_TRUE(inOrder(rest, {"beep", "12|That directory doesn't exist...",
                               "15| Please try again...", "eol", "15|[[>PAUSE<]]"}))
        << c.name;
    EXPECT_EQ(0, countOf(rest, "key 13")) << c.name;
    // Answers reach the disk after the menu, so a run that stops at question 2 leaves no file.
    EXPECT_FALSE(fileExists(board.configPath())) << c.name;
  }
}

TEST(CreatorQuestions, AFailedDirectoryAsksTheSameQuestionAgainFromTheStart) {
  CreatorBoard board;
  // The word "anything" is typed at the pause, which takes a whole line and drops it. The next
  // empty answer therefore belongs to question 2 again and takes its default.
  RunResult r = board.run(answer("") + "nope\n" + "anything\n" + answer("") + defaults(7) +
                          answer("n") + escKey);
  ASSERT_EQ(0, r.exitCode);
  std::vector<std::string> events = screenEvents(r.transcript);
  EXPECT_EQ(2, countOf(events, "14|Enter the path to your BBS directory. [S]=Skip "));
  // The second "line " is the empty answer after the failure; the echo that follows shows the
  // default and not the refused name.
  EXPECT_TRUE(inOrder(events, {"line nope", "15|[[>PAUSE<]]", "line anything", "clear",
                               "14|Enter the path to your BBS directory. [S]=Skip ", "line ",
                               "14|C:\\BBS"}));
  EXPECT_EQ("C:\\BBS", crlfLines(board.config()).at(1));
}

// Each accepted directory becomes the current one for the next test, so the order of the answers
// decides what a relative name means.
TEST(CreatorQuestions, TestsFollowTheCurrentDriveAndDirectory) {
  CreatorBoard board;
  makeDirs(board.dir.path("d/SUB"));
  // GFILES is relative to C:\BBS, which question 2 made current; D: alone
  // selects drive D, and SUB is then found at its root.
  RunResult r = board.run(answer("") + answer("") + answer("gfiles") + answer("d:") +
                              answer("sub") + defaults(3) + answer("n") + answer("n") + escKey,
                          ";D=" + board.dir.path("d"));
  ASSERT_EQ(0, r.exitCode) << r.output;
  // The file keeps the names as answered, in upper case, and not the full paths they were resolved
  // to: SUB stays SUB although it was found on drive D.
  EXPECT_EQ(crlf({"B:", "C:\\BBS", "GFILES", "D:", "SUB", "ALL", "Y", "KESTR541.LOG", "N", "N"}),
            board.config());
  // The file stays in the start-up directory, wherever the tests went.
  EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
}

TEST(CreatorQuestions, QuestionNineWithGfilesSkippedAsksQuestionThreeThenItself) {
  CreatorBoard board;
  // Questions 1 and 2 by default, 3 skipped, 4 to 8 by default, then a single Enter, which answers
  // question 9 with its default Y. No confirmation key follows because the answer is refused
  // before one is asked.
  std::string upToQuestion9 = defaults(2) + answer("s") + defaults(5) + "\n";
  {
    // The input ends at the pause: the message under question 9's answer.
    RunResult r = board.run(upToQuestion9);
    EXPECT_EQ(255, r.exitCode);
    Dump dump = parseDump(r.dump);
    EXPECT_EQ(screenLine("Should Kestrel process all your DIR files?... "), dumpRow(dump, 5));
    EXPECT_EQ(screenLine(
                  "You must answer \"YES\" to question #3 in order to process the .DIR files"),
              dumpRow(dump, 7));
    EXPECT_EQ(screenLine("[[>PAUSE<]]^C"), dumpRow(dump, 8));
    // The message is drawn in three pieces: 17 yellow columns up to the opening quote, YES in
    // light red at 18 to 20, and the rest in yellow up to column 71.
    for (int column = 1; column <= 17; ++column) EXPECT_EQ(0x0E, dumpAttr(dump, column, 7));
    for (int column = 18; column <= 20; ++column) EXPECT_EQ(0x0C, dumpAttr(dump, column, 7));
    for (int column = 21; column <= 71; ++column) EXPECT_EQ(0x0E, dumpAttr(dump, column, 7));
  }
  // After the shared keys come one Enter for the pause, the default for question 3, the default
  // for question 9, and N for question 0. Questions 4 to 8 get no keys, since they are not asked
  // again.
  RunResult r = board.run(upToQuestion9 + "\n" + answer("") + answer("") + answer("n") + escKey);
  ASSERT_EQ(0, r.exitCode);
  std::vector<std::string> events = screenEvents(r.transcript);
  const std::string q3 = "14|Enter the path to your GFILES directory. [S]=Skip ";
  const std::string q9 = "14|Should Kestrel process all your DIR files?... ";
  // Question 3 must be confirmed before question 9 returns, and this time the Y is accepted.
  EXPECT_TRUE(inOrder(events, {q3, q9, "line ", "beep", "14|You must answer \"", "12|YES",
                               "14|\" to question #3 in order to process the .DIR files", "eol",
                               "15|[[>PAUSE<]]", "line ", "clear", q3, "14|C:\\BBS\\GFILES",
                               "key 13", "clear", q9, "14|Y", "key 13"}));
  EXPECT_EQ(2, countOf(events, q3));
  EXPECT_EQ(2, countOf(events, q9));
  std::vector<std::string> lines = crlfLines(board.config());
  ASSERT_EQ(10u, lines.size());
  // The new answer has replaced the skip, so the line is not "----".
  EXPECT_EQ("C:\\BBS\\GFILES", lines[2]);
  EXPECT_EQ("Y", lines[8]);
}

// The GFILES directory is required by a Y at question 9, not by the question itself. With N the
// skip stays in the file as "----" and the program goes straight on to question 0.
TEST(CreatorQuestions, QuestionNineAnsweredNNeedsNoGfiles) {
  CreatorBoard board;
  RunResult r = board.run(defaults(2) + answer("s") + defaults(5) + answer("n") + answer("n") +
                          escKey);
  ASSERT_EQ(0, r.exitCode);
  EXPECT_EQ(crlf({"B:", "C:\\BBS", "----", "C:\\BBS\\GFILES\\TXTFILES", "C:\\BBS\\MSGS", "ALL",
                  "Y", "KESTR541.LOG", "N", "N"}),
            board.config());
  EXPECT_EQ(std::string::npos, r.transcript.find("You must answer"));
}

// In the key script each try is a line followed by one key: "x:" and Space, an empty line and Esc,
// an empty line and q, an empty line and F1, and last an empty line and Enter.
TEST(CreatorQuestions, OnlyEnterAcceptsAndAnyOtherKeyAsksAgainOnAClearedScreen) {
  CreatorBoard board;
  // Space, Esc, a letter and F1 at the confirmation; each try's empty answer
  // takes the default again, never the answer typed before. F1's scan code
  // is thrown away by the next line input.
  RunResult r = board.run(std::string("x:\n ") + "\n" + escKey + "\nq" + "\n" +
                          extendedKey(';') + answer("") + defaults(8) + answer("n") + escKey);
  ASSERT_EQ(0, r.exitCode);
  std::vector<std::string> events = screenEvents(r.transcript);
  const std::string q1 = "14|Enter the path to your backup directory... ";
  // Four refused confirmations and the accepted one make five.
  EXPECT_EQ(5, countOf(events, q1));
  EXPECT_TRUE(inOrder(events, {"clear", q1, "line x:", "14|X:", "key 32", "eol", "clear", q1,
                               "line ", "14|B:", "key 27", "eol", "clear", q1, "line ", "key 113",
                               "clear", q1, "line ", "key 0", "clear", q1, "line ", "14|B:",
                               "key 13"}));
  // The semicolon is the second byte of F1. It is still waiting when the question is asked again
  // and must not become part of the answer.
  EXPECT_EQ(0, countOf(events, "line ;"));
  EXPECT_EQ("B:", crlfLines(board.config()).at(0));
}

// The typed and stored texts are std::string because the longest case is built at run time.
struct BackupAmountCase {
  const char* name;
  std::string typed;
  std::string stored;
};

TEST(CreatorQuestions, AnswersAreUpperCasedAndKeptAsTyped) {
  std::string longLine;
  // The letters repeat from a to z, so a cut at a wrong place would also show in the last
  // characters and not just in the length.
  for (int i = 0; i < 130; ++i) longLine += char('a' + i % 26);
  std::string first126 = longLine.substr(0, 126);
  // This conversion relies on the text holding nothing but the letters a to z.
  for (char& ch : first126) ch = char(ch - 'a' + 'A');
  // The answer is not limited to ALL and SOME. Upper-casing leaves the é as it is, and blanks
  // alone count as an answer, unlike an empty line, which takes the default.
  const BackupAmountCase cases[] = {
      {"lower case", "some", "SOME"},
      {"anything goes", "Most 1-2 é", "MOST 1-2 é"},
      {"spaces only are kept", "   ", "   "},
      {"a line of 130 keeps its first 126", longLine, first126},
  };
  for (const BackupAmountCase& c : cases) {
    CreatorBoard board;
    RunResult r = board.run(defaults(5) + answer(c.typed) + defaults(3) + answer("n") + escKey);
    ASSERT_EQ(0, r.exitCode) << c.name;
    std::vector<std::string> lines = crlfLines(board.config());
    ASSERT_EQ(10u, lines.size()) << c.name;
    EXPECT_EQ(c.stored, lines[5]) << c.name;
  }
}

// Holds what is typed at question 0, what the file must hold for it, and whether the ZIP name
// question follows.
struct UserDirsCase {
  const char* typed;
  const char* stored;
  bool asksZipName;
};
// An empty answer takes the default, which is stored as Y and therefore counts as a yes. A typed
// YES is stored in full and does not, although the prompt offers "Yes" as its default.
const UserDirsCase userDirsCases[] = {
    {"", "Y", true}, {"y", "Y", true}, {"YES", "YES", false}, {"n", "N", false}, {"no", "NO", false},
};

TEST(CreatorQuestions, OnlyExactlyYAtQuestionZeroAsksTheZipName) {
  for (const UserDirsCase& c : userDirsCases) {
    CreatorBoard board;
    std::string keys = firstPass(c.typed);
    // With Y the script needs an answer for the ZIP name and a final Enter for the entries dialog.
    // Without it both must be left out, because the menu would read the extra Enters as keys.
    if (c.asksZipName) keys += answer("") + escKey + "\n";
    else keys += escKey;
    RunResult r = board.run(keys);
    ASSERT_EQ(0, r.exitCode) << c.typed;
    std::vector<std::string> lines = crlfLines(board.config());
    EXPECT_EQ(c.stored, lines.at(9)) << c.typed;
    // Twelve lines are the ten answers, the ZIP name and the empty line that ends the entries;
    // otherwise the file stops after question 0.
    EXPECT_EQ(c.asksZipName ? 12u : 10u, lines.size()) << c.typed;
    EXPECT_EQ(c.asksZipName ? 1 : 0,
              countOf(screenEvents(r.transcript),
                      "14|What will be the name of you User Defined ZIPFILE?... "))
        << c.typed;
  }
}

}  // namespace
