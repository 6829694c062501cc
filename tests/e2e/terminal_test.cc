// The programs on a real terminal: what a pseudo-terminal shows after their
// ANSI frames, read back cell by cell with colours and blink, is the screen
// the program itself holds (its screen dump), and the terminal's cursor is
// the program's.
#include <gtest/gtest.h>

#include "config_support.h"
#include "runner_board.h"
#include "terminal_support.h"

namespace {

const char* const completionLine =
    "             Backup Complete, Thanks for using Kestrel version 5.43            ";
const char* const menuPrompt = "[ESC] to save...or [Edit Answers - 1,2,3,4,5,6,7,8,9,0,U]";

std::vector<int> rowRange(int first, int last) {
  std::vector<int> rows;
  for (int row = first; row <= last; ++row) rows.push_back(row);
  return rows;
}

// Polls the terminal until it shows what the dump holds, and gives that
// look (or the last one when it never does). The program has ended, so this
// only waits for the terminal to catch up with its output.
TerminalScreen screenOnceSettled(TerminalSession& session, const Dump& dump,
                                 bool isColoured = true) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  TerminalScreen screen;
  do {
    screen = session.capture();
    if (screenDifferences(screen, dump, allRows(), isColoured).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return screen;
}

std::string cursorDifference(TerminalSession& session, const Dump& dump) {
  int column = 0, row = 0;
  if (!session.cursor(column, row)) return "no cursor position from tmux";
  if (column == dump.cursorColumn && row == dump.cursorRow) return "";
  return "terminal cursor at column " + std::to_string(column) + " row " + std::to_string(row) +
         ", screen cursor at column " + std::to_string(dump.cursorColumn) + " row " +
         std::to_string(dump.cursorRow);
}

// Every case here runs in a pane of its own: without tmux there is none.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = TerminalSession::whyUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// PROGRAM started in the session's pane (as TerminalSession::start runs it),
// or why tmux could not start it.
testing::AssertionResult started(TerminalSession& session, const std::string& program,
                                 const std::string& workDir, const std::string& drives,
                                 const std::vector<std::string>& env = {}) {
  if (session.start(program, workDir, drives, env)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "tmux did not start " << program << ": " << session.error;
}

struct ColourCase {
  const char* name;
  std::vector<std::string> env;
  bool isColoured;
};

}  // namespace

TEST_F(Terminal, RunnerBannerAndStatusLineOnTheTerminalAreTheScreenCellForCell) {
  // Without colours the terminal shows every cell in its own colours, but
  // the text and the blinking stay.
  const ColourCase cases[] = {
      {"colours", {}, true},
      {"NO_COLOR set", {"NO_COLOR=1"}, false},
  };
  for (const ColourCase& c : cases) {
    RunnerSite site;
    writeFile(site.startDir + "/Kestrel.Cfg", site.configText());
    TerminalSession session;
    ASSERT_TRUE(started(session, "kestrel", site.startDir, site.drives, c.env)) << c.name;
    int exitCode = -1;
    ASSERT_TRUE(session.waitForExit(exitCode)) << c.name << ": the runner did not end\n"
                                               << session.captureText(false);
    ASSERT_EQ(0, exitCode) << c.name;
    Dump dump = parseDump(session.dump());
    // The run got to its end: banner on top, the completion line below.
    ASSERT_EQ(row80("                          \"Kestrel\" Version 5.43"), dumpRow(dump, 2))
        << c.name;
    ASSERT_EQ(row80(completionLine), dumpRow(dump, 23)) << c.name;

    TerminalScreen screen = screenOnceSettled(session, dump, c.isColoured);
    std::vector<int> bannerAndStatus = rowRange(2, 6);
    bannerAndStatus.push_back(23);
    std::string differences = screenDifferences(screen, dump, bannerAndStatus, c.isColoured);
    EXPECT_TRUE(differences.empty()) << c.name << ", banner and status line:\n" << differences;
    differences = screenDifferences(screen, dump, allRows(), c.isColoured);
    EXPECT_TRUE(differences.empty()) << c.name << ", whole screen:\n" << differences;
    std::string cursor = cursorDifference(session, dump);
    EXPECT_TRUE(cursor.empty()) << c.name << ": " << cursor;
  }
}

TEST_F(Terminal, CreatorReviewMenuOnTheTerminalIsTheScreenCellForCell) {
  CreatorBoard board;
  TerminalSession session;
  ASSERT_TRUE(started(session, "kestrel-config", board.startDir(), "C=" + board.c()));
  // The first pass: questions 1 to 9 with their defaults, question 0 "n",
  // each answer confirmed with a second Enter.
  for (int question = 1; question <= 9; ++question) session.sendKeys({"Enter", "Enter"});
  session.sendText("n");
  session.sendKeys({"Enter", "Enter"});
  ASSERT_TRUE(session.waitForText(menuPrompt)) << "no review menu\n" << session.captureText(false);
  // The prompt is the last thing drawn before the menu waits for its key, so
  // everything above it is on the terminal by now.
  TerminalScreen menu = session.capture();

  session.sendKeys({"Escape"});
  int exitCode = -1;
  ASSERT_TRUE(session.waitForExit(exitCode)) << "the creator did not end\n"
                                             << session.captureText(false);
  ASSERT_EQ(0, exitCode);
  Dump dump = parseDump(session.dump());
  // Esc only adds the closing lines below the menu, so rows 1 to 17 of the
  // final screen are the menu as it waited.
  ASSERT_EQ(screenLine(menuPrompt), dumpRow(dump, 17));
  std::string differences = screenDifferences(menu, dump, rowRange(1, 17));
  EXPECT_TRUE(differences.empty()) << "the menu while it waits:\n" << differences;
  differences = screenDifferences(screenOnceSettled(session, dump), dump, allRows());
  EXPECT_TRUE(differences.empty()) << "the screen at the end:\n" << differences;
  std::string cursor = cursorDifference(session, dump);
  EXPECT_TRUE(cursor.empty()) << cursor;
}

TEST_F(Terminal, CreatorStoppedAndContinuedDrawsAgainAndKeepsItsRawKeyboard) {
  CreatorBoard board;
  TerminalSession session;
  ASSERT_TRUE(started(session, "kestrel-config", board.startDir(), "C=" + board.c()));
  ASSERT_TRUE(session.waitForText("Default=[B:]>")) << session.captureText(false);

  // What Ctrl-Z and fg do to it: stopped, the terminal put back in the
  // shell's cooked modes and written over, then continued.
  std::string tty = session.paneValue("#{pane_tty}");
  std::string shell = session.paneValue("#{pane_pid}");
  std::string creator = shellOutput("pgrep -P " + shell);
  while (!creator.empty() && creator.back() == '\n') creator.pop_back();
  ASSERT_FALSE(creator.empty());
  ASSERT_EQ(0, system(("kill -STOP " + creator + " && stty sane <" + tty +
                       " && printf 'JUNKJUNK' >" + tty).c_str()));
  ASSERT_TRUE(session.waitForText("JUNKJUNK"));
  ASSERT_EQ(0, system(("kill -CONT " + creator).c_str()));
  // Keys typed before it has taken the keyboard back would be echoed by the
  // cooked terminal: the redraw over the junk says it has.
  ASSERT_TRUE(session.waitForTextGone("JUNK")) << session.captureText(false);

  // Typed keys reach it one by one, unechoed by the terminal, and the screen
  // it draws replaces what was written over it.
  session.sendText("abc");
  session.sendKeys({"BSpace"});
  ASSERT_TRUE(session.waitForText("Default=[B:]> ab")) << session.captureText(false);
  std::string shown = session.captureText(false);
  EXPECT_EQ(std::string::npos, shown.find("JUNK")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("abc")) << shown;
  // A break sent to the creator alone: the pane's shell must live on to
  // record the exit code.
  ASSERT_EQ(0, system(("kill -INT " + creator).c_str()));
  int exitCode = -1;
  ASSERT_TRUE(session.waitForExit(exitCode));
  EXPECT_EQ(255, exitCode);
}
