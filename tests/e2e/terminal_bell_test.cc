// The runner on a real terminal beyond its screen: the beeps reach the
// terminal as BEL bytes, and a terminal too small for the screen gets the
// plain output with one line saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "runner_board.h"
#include "terminal_support.h"

namespace {

long bellsIn(const std::string& bytes) { return long(std::count(bytes.begin(), bytes.end(), '\a')); }

// The recording is written by a process of its own: it may trail the
// program's end a little.
std::string rawOutputOnceSettled(const TerminalSession& session, const std::string& last) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string raw = session.rawOutput();
  while (raw.find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raw = session.rawOutput();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return session.rawOutput();
}

}  // namespace

TEST(TerminalBell, BeepsReachTheTerminalAsBelBytes) {
  std::string why = TerminalSession::whyUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  struct BellCase {
    const char* name;
    bool hasConfig;
    bool hasTrash;  // a file of the trash list in the board directory: the abort
    long bells;
    std::string lastText;
  };
  const BellCase cases[] = {
      {"no Kestrel.Cfg", false, false, 3, "Kestrel.Cfg file not found"},
      {"a trash abort", true, true, 13, "KestrelExitCode=1"},
  };
  for (const BellCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerSite site;
    if (c.hasTrash) {
      makeDirs(site.c("BBS"));
      site.config[1] = "C:\\BBS";
      writeFile(site.c("KR-Trash.Fil"), "BAD.DAT\r\n");
      writeFile(site.c("BBS/BAD.DAT"), "data\r\n");
    }
    if (c.hasConfig) site.writeConfig();
    TerminalSession session;
    session.isRecording = true;
    ASSERT_TRUE(session.start("kestrel", site.startDir, site.drives)) << session.error;
    if (c.hasTrash) {
      ASSERT_TRUE(session.waitForText("Press any key to continue")) << session.captureText(false);
      session.sendKeys({"Enter"});
    }
    int exitCode = -1;
    ASSERT_TRUE(session.waitForExit(exitCode)) << session.captureText(false);
    EXPECT_EQ(1, exitCode);
    std::string raw = rawOutputOnceSettled(session, c.lastText);
    EXPECT_NE(std::string::npos, raw.find(c.lastText));
    EXPECT_EQ(c.bells, bellsIn(raw));
  }
}

TEST(TerminalBell, TerminalSmallerThanTheScreenGetsPlainOutput) {
  std::string why = TerminalSession::whyUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  struct SizeCase {
    int columns, rows;
  };
  for (SizeCase size : {SizeCase{79, 25}, SizeCase{80, 24}}) {
    std::string name = std::to_string(size.columns) + " x " + std::to_string(size.rows);
    SCOPED_TRACE(name);
    RunnerSite site;
    site.writeConfig();
    TerminalSession session;
    session.columns = size.columns;
    session.rows = size.rows;
    session.isRecording = true;
    ASSERT_TRUE(session.start("kestrel", site.startDir, site.drives)) << session.error;
    int exitCode = -1;
    ASSERT_TRUE(session.waitForExit(exitCode)) << session.captureText(false);
    EXPECT_EQ(0, exitCode);
    std::string completion = "Backup Complete, Thanks for using Kestrel version 5.43\r\n";
    std::string raw = rawOutputOnceSettled(session, completion);
    std::string notice =
        "The terminal is " + name + ", smaller than 80 x 25: the screen goes out as plain text.\r\n";
    // Before it only the line end of the recording's start.
    EXPECT_EQ(raw.find_first_not_of("\r\n"), raw.find(notice)) << "one line first, on standard error";
    EXPECT_NE(std::string::npos, raw.find(completion)) << "plain lines, not cut off";
    EXPECT_EQ(std::string::npos, raw.find('\x1b')) << "no escapes";
  }
}
