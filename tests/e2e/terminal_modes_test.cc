// The programs on the terminal a sysop really has: stopped with Ctrl-Z and
// continued with fg from an interactive shell.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "config_support.h"
#include "runner_board.h"
#include "terminal_support.h"

namespace {

const char* const creatorPrompt = "Default=[B:]>";

class TerminalModes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = TerminalSession::whyUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// Polls until `condition` holds; false after `seconds`.
template <typename Condition>
bool eventually(Condition condition, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The words of `stty -a`'s report, for looking up one mode.
std::vector<std::string> sttyWords(const std::string& report) {
  std::vector<std::string> words;
  std::string word;
  std::istringstream in(report);
  while (in >> word) {
    while (!word.empty() && word.back() == ';') word.pop_back();
    words.push_back(word);
  }
  return words;
}

bool hasWord(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

struct StopCase {
  const char* name;
  const char* program;
  const char* waitsAt;     // the text the program shows while it waits for a key
  const char* finishKey;   // what ends it then
  int exitCode;
};

}  // namespace

TEST_F(TerminalModes, CtrlZGivesTheShellATerminalThatEchoesAndFgDrawsTheScreenAgain) {
  const StopCase cases[] = {
      {"the creator at its first question", "kestrel-config", creatorPrompt, "C-c", 255},
      // One key without Enter reaches only a raw keyboard.
      {"the runner at its abort", "kestrel", "Press any key to continue", "x", 1},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    CreatorBoard creator;
    RunnerSite site;
    std::string workDir = creator.startDir(), drives = "C=" + creator.c();
    if (std::string(c.program) == "kestrel") {
      // A file of the trash list in the board directory: the run stops and
      // waits for a key.
      makeDirs(site.c("BBS"));
      site.config[1] = "C:\\BBS";
      writeFile(site.c("KR-Trash.Fil"), "BAD.DAT\r\n");
      writeFile(site.c("BBS/BAD.DAT"), "data\r\n");
      site.writeConfig();
      workDir = site.startDir;
      drives = site.drives;
    }
    TerminalSession session;
    ASSERT_TRUE(session.startShell(workDir, drives)) << session.error;
    session.sendText(c.program);
    session.sendKeys({"Enter"});
    ASSERT_TRUE(session.waitForText(c.waitsAt)) << session.captureText(false);
    std::string before = session.captureText();
    int column = 0, row = 0;
    ASSERT_TRUE(session.cursor(column, row));

    session.sendKeys({"C-z"});
    ASSERT_TRUE(session.waitForText(TerminalSession::shellPrompt)) << session.captureText(false);
    // What the sysop types next is shown as typed, and the shell's terminal
    // has its line mode and echo back.
    std::string report = session.dir.path("stty.txt");
    std::string typed = "stty -a >" + shellQuote(report + ".part") + "; mv " +
                        shellQuote(report + ".part") + " " + shellQuote(report);
    session.sendText(typed);
    session.sendKeys({"Enter"});
    EXPECT_TRUE(session.waitForText(std::string(TerminalSession::shellPrompt) + " " + typed.substr(0, 20), 5))
        << "the typed command is not shown:\n"
        << session.captureText(false);
    ASSERT_TRUE(eventually([&] { return fileExists(report); })) << session.captureText(false);
    std::vector<std::string> modes = sttyWords(readFile(report));
    EXPECT_TRUE(hasWord(modes, "echo") && hasWord(modes, "icanon")) << readFile(report);

    // fg: the same screen as before the stop, cell for cell and in colour,
    // the cursor where it was, and the keyboard raw again.
    session.sendText("fg");
    session.sendKeys({"Enter"});
    EXPECT_TRUE(eventually([&] { return session.captureText() == before; }))
        << "before the stop:\n" << before << "\nafter fg:\n" << session.captureText();
    int columnAfter = 0, rowAfter = 0;
    ASSERT_TRUE(session.cursor(columnAfter, rowAfter));
    EXPECT_EQ(column, columnAfter);
    EXPECT_EQ(row, rowAfter);
    session.sendKeys({c.finishKey});
    ASSERT_TRUE(session.waitForText(TerminalSession::shellPrompt)) << session.captureText(false);
    session.sendText("echo $? >" + shellQuote(session.dir.path("exit.code")));
    session.sendKeys({"Enter"});
    int exitCode = -1;
    ASSERT_TRUE(session.waitForExit(exitCode)) << session.captureText(false);
    EXPECT_EQ(c.exitCode, exitCode);
  }
}
