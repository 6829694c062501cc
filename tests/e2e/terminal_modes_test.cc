// The programs on the terminal a sysop really has: stopped with Ctrl-Z and
// continued with fg from an interactive shell, a window dragged smaller than
// the screen and back, a terminal that cannot move its cursor (TERM=dumb),
// and a locale whose character set is not UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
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

// The process the pane's shell runs (its one child), "" when there is none.
std::string programPid(TerminalSession& session) {
  std::string pid = shellOutput("pgrep -P " + session.paneValue("#{pane_pid}"));
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  return pid;
}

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

// What the pane shows (with colours) and its cursor once they have stopped
// changing: a frame may reach the terminal in more than one piece.
struct PaneLook {
  std::string text;
  int column = 0, row = 0;
};
PaneLook settledLook(TerminalSession& session) {
  PaneLook last;
  session.cursor(last.column, last.row);
  last.text = session.captureText();
  for (int tries = 0; tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PaneLook now;
    session.cursor(now.column, now.row);
    now.text = session.captureText();
    if (now.text == last.text && now.column == last.column && now.row == last.row) break;
    last = now;
  }
  return last;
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

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

// The pane's text rows with their trailing blanks cut.
std::vector<std::string> paneRows(TerminalSession& session) {
  std::vector<std::string> rows;
  std::istringstream in(session.captureText(false));
  std::string row;
  while (std::getline(in, row)) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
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
    PaneLook look = settledLook(session);
    const std::string& before = look.text;
    int column = look.column, row = look.row;

    session.sendKeys({"C-z"});
    ASSERT_TRUE(session.waitForText(TerminalSession::shellPrompt)) << session.captureText(false);
    // What the sysop types next is shown as typed, and the shell's terminal
    // has its line mode and echo back.
    std::string report = session.dir.path("stty.txt");
    std::string typed = "stty -a >" + shellQuote(report + ".part") + "; mv " +
                        shellQuote(report + ".part") + " " + shellQuote(report);
    session.sendText(typed);
    session.sendKeys({"Enter"});
    std::string shown = std::string(TerminalSession::shellPrompt) + " " + typed.substr(0, 20);
    EXPECT_TRUE(session.waitForText(shown, 5))
        << "the typed command is not shown:\n"
        << session.captureText(false);
    ASSERT_TRUE(eventually([&] { return fileExists(report); })) << session.captureText(false);
    std::vector<std::string> modes = sttyWords(readFile(report));
    EXPECT_TRUE(hasWord(modes, "echo") && hasWord(modes, "icanon")) << readFile(report);

    // fg: the same screen as before the stop, cell for cell and in colour,
    // the cursor where it was, and the keyboard raw again.
    session.sendText("fg");
    session.sendKeys({"Enter"});
    EXPECT_TRUE(eventually([&] {
      PaneLook now;
      return session.cursor(now.column, now.row) && now.column == column && now.row == row &&
             session.captureText() == before;
    })) << "before the stop, cursor at " << column << "," << row << ":\n"
        << before << "\nafter fg:\n" << session.captureText();
    session.sendKeys({c.finishKey});
    ASSERT_TRUE(session.waitForText(TerminalSession::shellPrompt)) << session.captureText(false);
    session.sendText("echo $? >" + shellQuote(session.dir.path("exit.code")));
    session.sendKeys({"Enter"});
    int exitCode = -1;
    ASSERT_TRUE(session.waitForExit(exitCode)) << session.captureText(false);
    EXPECT_EQ(c.exitCode, exitCode);
  }
}

TEST_F(TerminalModes, TerminalShrunkBelowTheScreenSaysSoOnItsFirstRowAndGetsItWholeBack) {
  CreatorBoard board;
  TerminalSession session;
  ASSERT_TRUE(session.start("kestrel-config", board.startDir(), "C=" + board.c())) << session.error;
  ASSERT_TRUE(session.waitForText(creatorPrompt)) << session.captureText(false);
  PaneLook look = settledLook(session);
  const std::string& before = look.text;
  int column = look.column, row = look.row;

  struct SizeCase {
    int columns, rows;
    const char* notice;  // what the first row shows, cut to the width
  };
  const SizeCase sizes[] = {
      {60, 20, "Kestrel needs 80 x 25; the terminal is 60 x 20."},
      {79, 25, "Kestrel needs 80 x 25; the terminal is 79 x 25."},
      {80, 24, "Kestrel needs 80 x 25; the terminal is 80 x 24."},
      {30, 6, "Needs 80 x 25"},
      {10, 3, "Needs 80 x"},
  };
  for (const SizeCase& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    ASSERT_TRUE(session.resize(size.columns, size.rows));
    ASSERT_TRUE(session.waitForText(size.notice)) << session.captureText(false);
    // One row said, the rest blank: no frame cut to the smaller size.
    std::vector<std::string> rows = paneRows(session);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(size.notice, rows[0]);
    for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_EQ("", rows[r]) << "row " << r + 1;
  }
  // Keys still count while the screen is not shown, and the whole screen
  // comes back, colours and all, once the terminal is big enough.
  session.sendText("ab");
  ASSERT_TRUE(session.resize(80, 25));
  EXPECT_TRUE(session.waitForText(std::string(creatorPrompt) + " ab")) << session.captureText(false);
  PaneLook restoredLook = settledLook(session);
  const std::string& restored = restoredLook.text;
  std::vector<std::string> rowsBefore = lines(before), rowsRestored = lines(restored);
  ASSERT_EQ(rowsBefore.size(), rowsRestored.size()) << restored;
  for (std::size_t r = 0; r < rowsBefore.size(); ++r) {
    if (r == std::size_t(row - 1)) continue;  // the prompt's row, with the keys typed
    EXPECT_EQ(rowsBefore[r], rowsRestored[r]) << "row " << r + 1;
  }
  EXPECT_EQ(column + 2, restoredLook.column);
  EXPECT_EQ(row, restoredLook.row);
  // Larger than the screen is fine too: drawn whole, nothing said.
  ASSERT_TRUE(session.resize(100, 30));
  // The rows below the screen stay blank.
  EXPECT_TRUE(eventually([&] {
    std::vector<std::string> shown = lines(session.captureText());
    auto belowScreen = shown.begin() + std::min<std::ptrdiff_t>(25, std::ptrdiff_t(shown.size()));
    return shown.size() == 30 && std::vector<std::string>(shown.begin(), belowScreen) == rowsRestored &&
           std::all_of(belowScreen, shown.end(), [](const std::string& r) { return r.empty(); });
  })) << session.captureText();

  std::string pid = programPid(session);
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(0, system(("kill -INT " + pid).c_str()));
  int exitCode = -1;
  ASSERT_TRUE(session.waitForExit(exitCode));
  EXPECT_EQ(255, exitCode);
}

namespace {

// The box drawing the creator's banner uses, as the dump holds it (UTF-8)
// and as a terminal without UTF-8 gets it.
std::string asciiStandIns(std::string text) {
  const std::pair<const char*, const char*> standIns[] = {
      {"┌", "+"}, {"┐", "+"}, {"└", "+"}, {"┘", "+"}, {"│", "|"}, {"─", "-"}};
  for (const auto& [glyph, ascii] : standIns)
    for (std::size_t at; (at = text.find(glyph)) != std::string::npos;)
      text.replace(at, std::string(glyph).size(), ascii);
  return text;
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The recording of a pane as a pipe would have had it: the line end of the
// recording's start gone, the terminal's CR LF as LF.
std::string asFromAPipe(std::string raw) {
  if (raw.rfind("\r\n", 0) == 0) raw.erase(0, 2);
  for (std::size_t at; (at = raw.find("\r\n")) != std::string::npos;) raw.replace(at, 2, "\n");
  return raw;
}

enum class Drawn { utf8Frames, asciiFrames, plain };

struct KindCase {
  const char* name;
  std::vector<std::string> env;
  Drawn drawn;
};

}  // namespace

TEST_F(TerminalModes, TerminalGetsOnlyWhatItsTermAndLocaleCanShow) {
  const KindCase cases[] = {
      {"TERM=xterm-256color, LANG=C.UTF-8", {"TERM=xterm-256color"}, Drawn::utf8Frames},
      {"TERM=vt100", {"TERM=vt100"}, Drawn::utf8Frames},
      {"TERM=dumb", {"TERM=dumb"}, Drawn::plain},
      {"TERM=unknown", {"TERM=unknown"}, Drawn::plain},
      {"TERM empty", {"TERM="}, Drawn::plain},
      {"TERM=glasstty (no cursor addressing)", {"TERM=glasstty"}, Drawn::plain},
      {"TERM=dumb, LANG=C", {"TERM=dumb", "LANG=C"}, Drawn::plain},
      {"LANG=C", {"LANG=C"}, Drawn::asciiFrames},
      {"LANG=POSIX", {"LANG=POSIX"}, Drawn::asciiFrames},
      {"LC_ALL=C over LANG=C.UTF-8", {"LC_ALL=C"}, Drawn::asciiFrames},
      {"LC_CTYPE=C over LANG=C.UTF-8", {"LC_CTYPE=C"}, Drawn::asciiFrames},
      {"LANG=en_US.ISO-8859-1", {"LANG=en_US.ISO-8859-1"}, Drawn::asciiFrames},
      {"LC_ALL=C.UTF-8 over LANG=C", {"LANG=C", "LC_ALL=C.UTF-8"}, Drawn::utf8Frames},
  };
  // What a pipe gets: the same first question, then the end of input ends
  // it as the break below does (standard error says which).
  const char* brokenOff = "kestrel-config: broken off by Ctrl-C, SIGTERM or SIGHUP";
  CreatorBoard pipeBoard;
  RunResult piped = pipeBoard.run("");
  ASSERT_EQ(255, piped.exitCode);
  ASSERT_NE(std::string::npos, piped.output.find("┌")) << piped.output;
  // The plain output stays UTF-8 under any locale.
  RunOptions pipedUnderC = pipeBoard.options("");
  pipedUnderC.env.push_back("LANG=C");
  EXPECT_EQ(piped.output, runProgram(pipedUnderC).output);

  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    CreatorBoard board;
    TerminalSession session;
    session.isRecording = true;
    std::vector<std::string> env = c.env;
    std::string transcript = session.dir.path("transcript.jsonl");
    env.push_back("KESTREL_TRANSCRIPT=" + transcript);
    ASSERT_TRUE(session.start("kestrel-config", board.startDir(), "C=" + board.c(), env))
        << session.error;
    ASSERT_TRUE(session.waitForText(creatorPrompt)) << session.captureText(false);
    std::string pid = programPid(session);
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(0, system(("kill -INT " + pid).c_str()));
    int exitCode = -1;
    ASSERT_TRUE(session.waitForExit(exitCode));
    EXPECT_EQ(255, exitCode);
    std::string raw;
    ASSERT_TRUE(eventually([&] {
      raw = session.rawOutput();
      return raw.find("^C") != std::string::npos;
    })) << raw;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    raw = session.rawOutput();

    // The dump and the transcript are the program's own screen, the same
    // whatever the terminal.
    Dump dump = parseDump(session.dump());
    EXPECT_EQ(0u, dumpRow(dump, 1).find("            ┌───")) << dumpRow(dump, 1);
    EXPECT_NE(std::string::npos, readFile(transcript).find("┌───")) << readFile(transcript);

    if (c.drawn == Drawn::plain) {
      // Standard error's last line follows the output on the terminal.
      EXPECT_EQ(piped.output + brokenOff + "\n", asFromAPipe(raw));
      continue;
    }
    EXPECT_NE(std::string::npos, raw.find("\x1b[")) << "frames";
    bool isAscii = c.drawn == Drawn::asciiFrames;
    EXPECT_EQ(isAscii, std::find_if(raw.begin(), raw.end(), [](char ch) {
                         return (unsigned char)ch >= 0x80;
                       }) == raw.end())
        << "bytes beyond ASCII";
    std::vector<std::string> shown = paneRows(session);
    // Standard error's line comes once the screen is down, below its last
    // row written.
    std::size_t brokenOffRows = std::count(shown.begin(), shown.end(), std::string(brokenOff));
    EXPECT_EQ(1u, brokenOffRows);
    for (int row = 1; row <= 25; ++row) {
      if (std::size_t(row - 1) < shown.size() && shown[std::size_t(row - 1)] == brokenOff) continue;
      std::string expected = withoutTrailingBlanks(dumpRow(dump, row));
      if (isAscii) expected = asciiStandIns(expected);
      ASSERT_LT(std::size_t(row - 1), shown.size());
      EXPECT_EQ(expected, shown[std::size_t(row - 1)]) << "row " << row;
    }
  }
}
