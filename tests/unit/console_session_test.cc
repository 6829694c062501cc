// Whole console sessions, each in a child process of its own (the console
// ends the process): plain output, the transcript, the dump at the way out,
// keys and lines from a pipe-like input, Ctrl-C, the run-time error report
// and standard error between closing the console and leaving.
#include "console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"

namespace {

// Checks a session from the outside: a test builds a Session, EXPECT_EXIT runs a scenario in a
// child process, and the parent then reads the files the child left. Those files, the exit code
// and standard error are the only way back, since screen state changed in the child does not reach
// the parent. A scenario calls start() first, because the streams and the environment must be in
// place before startConsole.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// getline drops the newlines and accepts a last line without one, so the result cannot show
// whether the final newline was written. Empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The files of one session; the child takes its input from `input`.
struct Session {
  std::string dir = testing::TempDir();
  std::string name;
  std::string inputPath, outputPath, dumpPath, transcriptPath;

  // The file names come from testName alone, so two tests with the same name would overwrite each
  // other's files.
  explicit Session(const std::string& testName, const std::string& input = "") : name(testName) {
    inputPath = dir + "console_" + name + ".in";
    outputPath = dir + "console_" + name + ".out";
    dumpPath = dir + "console_" + name + ".dump";
    transcriptPath = dir + "console_" + name + ".jsonl";
    // A dump or transcript left by an earlier run would otherwise be read as this session's if the
    // child wrote none.
    std::remove(dumpPath.c_str());
    std::remove(transcriptPath.c_str());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the child opens it. Empty input still creates the file, which freopen needs.
    std::ofstream(inputPath, std::ios::binary) << input;
  }

  // Called in the child: standard input and output to files, then the console.
  void start() const {
    // An abort ends the child by a signal, which ExitedWithCode does not accept, so a failed
    // redirection fails the test.
    if (!std::freopen(inputPath.c_str(), "rb", stdin)) std::abort();
    if (!std::freopen(outputPath.c_str(), "wb", stdout)) std::abort();
    // Set in the child only, so the parent's environment stays as it was for the tests that
    // follow.
    setenv("KESTREL_SCREEN_DUMP", dumpPath.c_str(), 1);
    setenv("KESTREL_TRANSCRIPT", transcriptPath.c_str(), 1);
    setenv("KESTREL_FAST", "1", 1);
    startConsole();
  }

  std::string output() const { return readAll(outputPath); }
  std::vector<std::string> events() const { return lines(readAll(transcriptPath)); }
  std::vector<std::string> dump() const { return lines(readAll(dumpPath)); }
};

void drawAndEnd(const Session& s) {
  s.start();
  clearScreen();
  selectWindow(3, 8, 79, 17);
  setBackground(1);
  setForeground(142);
  // The BEL splits this one write into two text events with a beep between them, yet takes no
  // column on the screen.
  writeText("Verifying\a drive...");
  writeLineEnd();
  restoreNormalColours();
  writeText("\xda\xc4\xbf \"q\" \\");
  pause(1500);
  endProgram(7);
}

TEST(ConsoleSession, PlainOutputTranscriptAndDumpOfADrawing) {
  Session s("draw");
  EXPECT_EXIT(drawAndEnd(s), testing::ExitedWithCode(7), "");
  EXPECT_EQ("Verifying drive...\n\u250C\u2500\u2510 \"q\" \\\n", s.output())
      << "no BEL, no escapes, the last row ended";
  std::vector<std::string> want = {
      R"({"e":"clear"})",
      R"({"e":"window","x1":3,"y1":8,"x2":79,"y2":17})",
      R"({"e":"text","s":"Verifying","fg":14,"bg":1,"blink":true})",
      R"({"e":"beep"})",
      R"({"e":"text","s":" drive...","fg":14,"bg":1,"blink":true})",
      R"({"e":"eol"})",
      "{\"e\":\"text\",\"s\":\"\u250C\u2500\u2510 \\\"q\\\" \\\\\",\"fg\":7,\"bg\":0,\"blink\":false}",
      R"({"e":"pause","ms":1500})",
      R"({"e":"exit","code":7})",
  };
  EXPECT_EQ(want, s.events());
  std::vector<std::string> dump = s.dump();
  ASSERT_EQ(52u, dump.size());
  // Row 8 of the screen: two blanks left of the window, 18 characters of text and 60 blanks make
  // 80.
  EXPECT_EQ("  Verifying drive..." + std::string(60, ' '), dump[7]);
  // Two hex digits a cell put column 3 at offset 4. 9E is blink (80), background 1 (10) and
  // foreground 14 (0E).
  EXPECT_EQ("9E", dump[26 + 7].substr(4, 2));
  EXPECT_EQ("07", dump[26 + 7].substr(0, 2)) << "outside the window";
  EXPECT_EQ("cursor 12 9", dump[51]);
}

void readKeys(const Session& s) {
  s.start();
  for (int i = 0; i < 7; ++i) readKey();
  readKey(true);  // the end of input counts as Enter here
  readKey();      // and ends the program here
}

TEST(ConsoleSession, KeysFromAPipeAndTheEndOfInput) {
  // Eight bytes make seven keys: CR LF is one Enter and a lone LF is also 13, while the zero byte
  // and the ';' after it arrive as two keys. The length is given because of the zero.
  Session s("keys", std::string("ab\r\nc\0;\n", 8));
  EXPECT_EXIT(readKeys(s), testing::ExitedWithCode(255), "");
  std::vector<std::string> want = {
      R"({"e":"key","code":97})",  R"({"e":"key","code":98})", R"({"e":"key","code":13})",
      R"({"e":"key","code":99})",  R"({"e":"key","code":0})",  R"({"e":"key","code":59})",
      R"({"e":"key","code":13})",  R"({"e":"key","code":13})", R"({"e":"text","s":"^C","fg":7,"bg":0,"blink":false})",
      R"({"e":"eol"})",            R"({"e":"exit","code":255})",
  };
  EXPECT_EQ(want, s.events());
  EXPECT_EQ("^C\n", s.output());
}

void readLines(const Session& s) {
  s.start();
  Str255 line;
  setForeground(6);
  writeText("> ");
  readLine(line);
  readKey();  // 0: an extended key; its scan code is thrown away by readLine
  readLine(line);
  readLine(line);
  endProgram(0);
}

TEST(ConsoleSession, LinesAreEchoedEditedCutAt126AndEndedByEnter) {
  std::string longLine(130, 'x');
  // In the first line the backspace removes the x, and codes 1 and 27 and the pair 0, 'H' leave
  // nothing, so "help!" remains. In the second, readKey takes the zero and readLine drops the ';',
  // leaving "ab". Of the 130 x's the last four are cut.
  Session s("lines", std::string("helx\bp\x01\x1b\0H!\r\n", 13) + std::string("\0;ab\n", 5) + longLine + "\n");
  EXPECT_EXIT(readLines(s), testing::ExitedWithCode(0), "");
  std::vector<std::string> events = s.events();
  std::vector<std::string> lineEvents;
  for (const std::string& e : events)
    if (e.find("\"e\":\"line\"") != std::string::npos) lineEvents.push_back(e);
  std::vector<std::string> want = {
      R"({"e":"line","s":"help!"})",
      R"({"e":"line","s":"ab"})",
      "{\"e\":\"line\",\"s\":\"" + std::string(126, 'x') + "\"}",
  };
  EXPECT_EQ(want, lineEvents);
  std::vector<std::string> dump = s.dump();
  ASSERT_EQ(52u, dump.size());
  EXPECT_EQ("> help!" + std::string(73, ' '), dump[0]) << "the deleted x is blanked";
  // Column 4 holds the 'e' of "help!", the second echoed character after the two of the prompt.
  EXPECT_EQ("06", dump[26].substr(2 * 3, 2)) << "echo in the colours in force";
  EXPECT_EQ("ab" + std::string(78, ' '), dump[1]);
  EXPECT_EQ(std::string(80, 'x'), dump[2]);
  EXPECT_EQ(std::string(46, 'x') + std::string(34, ' '), dump[3]);
  EXPECT_EQ("cursor 1 5", dump[51]);
}

void breakWhileWriting(const Session& s) {
  s.start();
  writeText("before");
  // raise returns once the handler has run, so the program goes on to the next write, and that
  // call ends it before "after" is shown.
  std::raise(SIGINT);
  writeText("after");
  // Reached only if the break went unnoticed; the code 0 then fails the test.
  endProgram(0);
}

TEST(ConsoleSession, CtrlCEndsTheProgramAtTheNextWriteWith255) {
  Session s("break");
  EXPECT_EXIT(breakWhileWriting(s), testing::ExitedWithCode(255), "");
  EXPECT_EQ("before^C\n", s.output());
  std::vector<std::string> events = s.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(R"({"e":"exit","code":255})", events.back());
  std::vector<std::string> dump = s.dump();
  ASSERT_EQ(52u, dump.size());
  EXPECT_EQ("before^C", dump[0].substr(0, 8));
  EXPECT_EQ("cursor 1 2", dump[51]);
}

void ctrlCInLine(const Session& s) {
  s.start();
  Str255 line;
  // No endProgram follows: readLine itself must end the process, as EXPECT_EXIT fails when the
  // statement returns.
  readLine(line);
}

TEST(ConsoleSession, CtrlCTypedIntoALineEndsWith255) {
  // The literal is split because "\x03cd" would read c and d as further hex digits.
  Session s("ctrlc", "ab\x03" "cd\n");
  EXPECT_EXIT(ctrlCInLine(s), testing::ExitedWithCode(255), "");
  EXPECT_EQ("ab^C\n", s.output());
}

void failAtRun(const Session& s) {
  s.start();
  writeText("Updating");
  runtimeError(152, "C:\\BBS");
}

TEST(ConsoleSession, RuntimeErrorReportStandsOnALineOfItsOwn) {
  Session s("error");
  EXPECT_EXIT(failAtRun(s), testing::ExitedWithCode(152), "");
  EXPECT_EQ("Updating\nRuntime error 152 at C:\\BBS.\n", s.output());
  std::vector<std::string> events = s.events();
  // With fewer than two events, size() - 2 would wrap around and index far outside the vector.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(R"({"e":"error","code":152,"at":"C:\\BBS"})", events[events.size() - 2]);
  EXPECT_EQ(R"({"e":"exit","code":152})", events.back());
  std::vector<std::string> dump = s.dump();
  ASSERT_EQ(52u, dump.size());
  EXPECT_EQ("Runtime error 152 at C:\\BBS.", dump[1].substr(0, 28));
}

void closeThenReport(const Session& s) {
  s.start();
  writeText("Done");
  closeConsole(4);
  hostWriteError("after the console\n");
  // Must add neither a second exit event nor more output.
  endProgram(4);  // closed already: only the process is left to end
}

TEST(ConsoleSession, StandardErrorIsWrittenBetweenClosingTheConsoleAndLeaving) {
  Session s("close");
  EXPECT_EXIT(closeThenReport(s), testing::ExitedWithCode(4), "^after the console\n$");
  EXPECT_EQ("Done\n", s.output()) << "the text held back went out, its row ended, when the console closed";
  std::vector<std::string> want = {
      R"({"e":"text","s":"Done","fg":7,"bg":0,"blink":false})",
      R"({"e":"exit","code":4})",
  };
  EXPECT_EQ(want, s.events()) << "one exit event";
  std::vector<std::string> dump = s.dump();
  ASSERT_EQ(52u, dump.size());
  EXPECT_EQ("Done", dump[0].substr(0, 4));
}

}  // namespace
