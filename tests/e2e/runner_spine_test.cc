// The runner's run sequence end to end: banner and status line, loading
// phase, the final destination check, the return to the start-up directory,
// the completion line, the log trailer and the interpreter calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "runner_board.h"

namespace {

const char* const readingStatus =
    "                        Reading Configuration Files......                       ";
const char* const readyStatus =
    "                        Ready to continue with backup....                       ";
const char* const inProgressStatus =
    "                       Backup in progress, Please Wait...                       ";
const char* const completionLine =
    "             Backup Complete, Thanks for using Kestrel version 5.43            ";

// The eight trailer commands without their append suffix.
const std::vector<std::string> trailerCommands = {
    "Echo. ",
    "Echo. ",
    "Echo. ",
    "Echo          Thank you for using \"Kestrel\" version 5.43   ",
    "Echo      Copyright (C) 1992-1995 The Kestrel Project      ",
    "Echo  Call The Kestrel's Nest BBS for the latest releases  ",
    "Echo             Port Kestrel   (555) 555-0147              ",
    "Echo               KestrelNet node 9:555/147                ",
};

std::vector<std::string> lastOf(const std::vector<std::string>& v, std::size_t n) {
  return std::vector<std::string>(v.end() - long(std::min(n, v.size())), v.end());
}

// The line that ECHO appends for one trailer command: the text after the
// separator that follows "Echo", trailing blanks kept; "Echo." appends none.
std::string echoedLine(const std::string& command) {
  return command == "Echo. " ? "" : command.substr(5);
}

}  // namespace

TEST(RunnerSpine, BannerRowsAndCompletionLineAreDrawnInTheirColours) {
  RunnerSite site;
  RunResult r = site.run();
  ASSERT_EQ(0, r.exitCode) << r.output;
  Dump d = parseDump(r.dump);

  struct BannerRow {
    int row;
    const char* text;
    int attr;
  };
  const BannerRow rows[] = {
      {1, "", 0x07},
      {2, "                          \"Kestrel\" Version 5.43", 0x74},
      {3, "                  Copyright (C) 1992-1995 The Kestrel Project", 0x13},
      {4, "           The Kestrel's Nest BBS  -  Port Kestrel  -  (555) 555-0147", 0x13},
      {5, "                           KestrelNet node 9:555/147", 0x17},
      {6, "             Please mail comments, suggestions or donations today!", 0x70},
  };
  for (const BannerRow& b : rows) {
    EXPECT_EQ(row80(b.text), dumpRow(d, b.row)) << "row " << b.row;
    EXPECT_TRUE(rowHasAttr(d, b.row, 1, 80, b.attr)) << "row " << b.row;
  }

  // Row 23: 29 columns yellow on blue, 50 cyan on blue; column 80 keeps the
  // blinking status message it had.
  EXPECT_EQ(row80(completionLine), dumpRow(d, 23));
  EXPECT_TRUE(rowHasAttr(d, 23, 1, 29, 0x1E));
  EXPECT_TRUE(rowHasAttr(d, 23, 30, 79, 0x13));
  EXPECT_EQ(0x9E, dumpAttr(d, 80, 23));
  EXPECT_EQ(1, d.cursorColumn);
  EXPECT_EQ(24, d.cursorRow);
}

TEST(RunnerSpine, StartShowsBannerThenLoadingMessagesWithTheirPauses) {
  RunnerSite site;
  RunResult r = site.run();
  ASSERT_EQ(0, r.exitCode) << r.output;
  std::vector<std::string> expected = {
      "clear",
      "window 1,1,80,23",
      "eol",
      "text " + row80("                          \"Kestrel\" Version 5.43") + " @4,7",
      "text " + row80("                  Copyright (C) 1992-1995 The Kestrel Project") + " @3,1",
      "text " + row80("           The Kestrel's Nest BBS  -  Port Kestrel  -  (555) 555-0147") +
          " @3,1",
      "text " + row80("                           KestrelNet node 9:555/147") + " @7,1",
      "text " + row80("             Please mail comments, suggestions or donations today!") +
          " @0,7",
      "window 1,23,80,24",
      std::string("text ") + inProgressStatus + " @14,1*",
      "window 1,23,80,24",
      std::string("text ") + readingStatus + " @5,1*",
      "pause 1500",
      "window 1,23,80,24",
      std::string("text ") + readyStatus + " @0,1*",
      "pause 1500",
      "window 1,23,80,24",
      std::string("text ") + inProgressStatus + " @14,1*",
      "window 3,8,79,17",
  };
  EXPECT_EQ(expected, firstOf(shortEvents(r), expected.size()));
}

TEST(RunnerSpine, MissingConfigBeepsThreeTimesPausesAndEndsWith1) {
  // A directory of that name is no configuration file either.
  for (bool asDirectory : {false, true}) {
    RunnerSite site;
    if (asDirectory) makeDirs(site.c("Kestrel.Cfg"));
    RunResult r = site.runAsIs();
    EXPECT_EQ(1, r.exitCode) << asDirectory;
    std::vector<std::string> expected = {
        std::string("text ") + readingStatus + " @5,1*",
        "pause 1500",
        "window 1,23,80,24",
        "beep",
        "beep",
        "beep",
        "text " + row80("                            Kestrel.Cfg file not found.......") +
            " @4,7*",
        "pause 3000",
        "exit 1",
    };
    EXPECT_EQ(expected, eventsFrom(r, std::string("text ") + readingStatus)) << asDirectory;
    Dump d = parseDump(r.dump);
    EXPECT_EQ(row80("                            Kestrel.Cfg file not found......."),
              dumpRow(d, 23));
    EXPECT_TRUE(rowHasAttr(d, 23, 1, 80, 0xF4));
    EXPECT_FALSE(fileExists(site.b("KESTR541.LOG")));
    EXPECT_EQ(std::string::npos, r.output.find("Runtime error"));
  }
}

TEST(RunnerSpine, LogEndsWithTheEightTrailerLinesThroughTheInterpreter) {
  RunnerSite site;
  RunResult r = site.run();
  ASSERT_EQ(0, r.exitCode) << r.output;

  std::vector<std::string> log = crlfLines(readFile(site.b("KESTR541.LOG")));
  std::vector<std::string> expectedLines;
  for (const std::string& c : trailerCommands) expectedLines.push_back(echoedLine(c));
  EXPECT_EQ(expectedLines, lastOf(log, 8));

  // The last eight commands, each "/c " and the line, run from C:\ and waited for.
  std::vector<std::string> execs = eventsOf(r.transcript, "exec");
  ASSERT_GE(execs.size(), 8u);
  std::vector<std::string> trailer = lastOf(execs, 8);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ("/c " + trailerCommands[i] + ">>B:\\KESTR541.LOG", jsonField(trailer[i], "tail"));
    EXPECT_EQ(binPath("doscmd"), jsonField(trailer[i], "program"));
    EXPECT_EQ("C:\\", jsonField(trailer[i], "cwd"));
    EXPECT_NE(std::string::npos, trailer[i].find("\"started\":true"));
  }
  EXPECT_EQ("exit 0", shortEvents(r).back());
}

TEST(RunnerSpine, TrailerRunsInTheStartupDirectoryAfterAnAreaLeftAnotherCurrent) {
  RunnerSite site;
  site.startDir = site.c("RUN");
  makeDirs(site.startDir);
  makeDirs(site.c("BBS"));
  site.config[1] = "C:\\BBS";
  RunResult r = site.run();
  ASSERT_EQ(0, r.exitCode) << r.output;
  std::vector<std::string> execs = eventsOf(r.transcript, "exec");
  ASSERT_GE(execs.size(), 9u);
  EXPECT_EQ("C:\\BBS", jsonField(execs.front(), "cwd"));
  for (const std::string& e : lastOf(execs, 8)) EXPECT_EQ("C:\\RUN", jsonField(e, "cwd"));
}

TEST(RunnerSpine, WithoutComspecNothingStartsAndTheRunEnds23) {
  RunnerSite site;
  RunOptions o;
  o.withComspec = false;
  RunResult r = site.run(o);
  EXPECT_EQ(23, r.exitCode) << r.output;
  EXPECT_TRUE(eventsOf(r.transcript, "exec").empty());
  EXPECT_EQ(3u, crlfLines(readFile(site.b("KESTR541.LOG"))).size());
  EXPECT_EQ(row80(completionLine), dumpRow(parseDump(r.dump), 23));
}

TEST(RunnerSpine, InterpreterPathIsCutTo79Characters) {
  // A path of exactly 79 characters starts; a path of 80 is cut to a name
  // that does not exist, so nothing starts: the screen says nothing, the
  // run ends with 23 and standard error names each command.
  RunnerSite site;
  std::string base = site.tmp.path("i");
  ASSERT_LT(base.size() + 8, 79u) << "temporary folder too deep for this test";
  std::size_t n = 79 - base.size() - 8;
  std::string exact = base + "/" + std::string(n, 'a') + "/doscmd";
  std::string longer = base + "/" + std::string(n, 'b') + "/doscmd2";
  ASSERT_EQ(79u, exact.size());
  for (const std::string& link : {exact, longer}) {
    makeDirs(link.substr(0, link.rfind('/')));
    ASSERT_EQ(0, symlink(binPath("doscmd").c_str(), link.c_str()));
  }

  for (const std::string& comspec : {exact, longer}) {
    RunOptions o;
    o.env = {"COMSPEC=" + comspec};
    RunResult r = site.run(o);
    bool started = comspec == exact;
    EXPECT_EQ(started ? 0 : 23, r.exitCode) << r.output;
    std::vector<std::string> execs = eventsOf(r.transcript, "exec");
    ASSERT_FALSE(execs.empty());
    EXPECT_EQ(started ? "" : "kestrel: not started (file not found): " + jsonField(execs[0], "tail"),
              r.errors.substr(0, r.errors.find('\n')));
    for (const std::string& e : execs) {
      EXPECT_EQ(comspec.substr(0, 79), jsonField(e, "program"));
      EXPECT_EQ(started, e.find("\"started\":true") != std::string::npos);
    }
    std::vector<std::string> log = crlfLines(readFile(site.b("KESTR541.LOG")));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(started ? "              KestrelNet node 9:555/147                " : log[2],
              log.back());
  }
}

TEST(RunnerSpine, ACommandTailLongerThan126CharactersIsNotStarted) {
  // With a long backupDir the trailer's "Echo." commands would lose the end
  // of their log name, and ECHO would append to the shortened name: none of
  // them starts, each is named, and the run ends 23.
  RunnerSite site;
  std::string longDir(100, 'D');
  site.config[0] = "B:\\" + longDir;
  RunResult r = site.run();
  EXPECT_EQ(23, r.exitCode) << r.output;
  EXPECT_TRUE(eventsOf(r.transcript, "exec").empty());
  for (const std::string& command : trailerCommands) {
    std::string full = "/c " + command + ">>B:\\" + longDir + "\\KESTR541.LOG";
    EXPECT_NE(std::string::npos, r.errors.find("makes the command line longer than 126 "
                                               "characters: B:\\" + longDir + "): " + full))
        << command;
  }
  EXPECT_NE(std::string::npos, r.errors.find("kestrel: 18 of 18 commands failed")) << r.errors;
  EXPECT_FALSE(fileExists(site.b(longDir + "/KESTR541.LO")));
}

TEST(RunnerSpine, FinalCheckFailureEndsTheRunWithTheDeviceErrorNumber) {
  // The backup drive goes away while the run is under way (the first
  // command takes its folder away); no strict operation touches it before
  // the final check, whose pending error ends the run at the return to the
  // start-up directory: no completion line of its own, no trailer.
  RunnerSite site;
  std::string script = site.tmp.path("eject.sh");
  writeScript(script, "mv " + shellQuote(site.b("")) + " " + shellQuote(site.tmp.path("gone")) +
                          " 2>/dev/null\nexit 0\n");
  RunOptions o;
  o.env = {"COMSPEC=" + script};
  RunResult r = site.run(o);
  EXPECT_EQ(152, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 152 at ")) << r.output;
  std::vector<std::string> events = shortEvents(r);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ("error 152", events[events.size() - 2]);
  EXPECT_EQ("exit 152", events.back());
  // Only the DIR phase's ten commands ran; the trailer's eight did not.
  EXPECT_EQ(10u, eventsOf(r.transcript, "exec").size());
}

TEST(RunnerSpine, ConfigOfAnyBytesIsReadByTheLineRule) {
  // What the runner made of line 8 shows in "Updating " + logName.
  struct ByteCase {
    const char* name;
    std::string bytes;
    std::string logName;  // "": the run must not reach the log start
  };
  std::string head = "B:\r\n----\r\n----\r\n----\r\n----\r\n";
  const ByteCase cases[] = {
      {"a megabyte line 6", head + std::string(1 << 20, 'A') + "\r\nN\r\nkestr541.log\r\nN\r\nN\r\n",
       "KESTR541.LOG"},
      {"NUL and high bytes in line 6",
       head + std::string("AL\0L\x80\xff\x01\n", 8) + "\r\nN\r\nlog.one\r\nN\r\nN\r\n", "LOG.ONE"},
      {"a CR without LF", head + "ALL\r\nN\rlog.two\r\nN\r\nN\r\n", "LOG.TWO"},
      {"a Ctrl-Z inside line 8", head + "ALL\r\nN\r\nkestr\x1a" "541.log\r\nN\r\nN\r\n", "KESTR"},
  };
  for (const ByteCase& c : cases) {
    RunnerSite site;
    writeFile(site.c("Kestrel.Cfg"), c.bytes);
    RunResult r = site.runAsIs();
    EXPECT_LT(r.exitCode, 128) << c.name;
    EXPECT_EQ("", r.errors) << c.name;  // a sanitizer build reports here
    EXPECT_TRUE(hasText(r, "Updating " + c.logName)) << c.name;
    EXPECT_EQ(0u, readFile(site.b(c.logName)).find("             ---")) << c.name;
  }
  // A line 8 longer than 255 characters names no file at all: the log start
  // fails with 3 rather than make the file its first 255 characters spell.
  RunnerSite site;
  writeFile(site.c("Kestrel.Cfg"), head + "ALL\r\nN\r\n" + std::string(300, 'k') + "\r\nN\r\nN\r\n");
  RunResult r = site.runAsIs();
  EXPECT_EQ(3, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 3 at ")) << r.output;
  EXPECT_EQ((std::vector<std::string>{runLockName, "Test.Txt"}), dirNames(site.b("")));
}

TEST(RunnerSpine, LfOnlyConfigPutsTheWholeFileIntoBackupDir) {
  // Lines ended by LF alone are one line: backupDir is the whole file, and
  // the destination check makes a directory of that name on B:.
  RunnerSite site;
  std::string rest = "\n----\n----\n----\n----\nALL\nN\nKESTR541.LOG\nN\nN\n";
  writeFile(site.c("Kestrel.Cfg"), "B:" + rest);
  RunResult r = site.runAsIs();
  EXPECT_LT(r.exitCode, 128);
  // The log's name is empty: the run ends when it cannot be made.
  EXPECT_EQ(5, r.exitCode);
  EXPECT_NE(std::string::npos, r.errors.find("): cannot create a file of no name: access denied (Runtime error 5 at Rewrite)\n"))
      << r.errors;
  struct stat st;
  EXPECT_EQ(0, stat(site.b(rest).c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(hasText(r, "Updating KESTR541.LOG"));
}

TEST(RunnerSpine, ConfigOfRandomBytesNeverCrashes) {
  std::mt19937 random(541);
  for (int round = 0; round < 6; ++round) {
    RunnerSite site;
    std::string bytes(std::size_t(200 + round * 700), '\0');
    for (char& ch : bytes) ch = char(random() & 0xFF);
    writeFile(site.c("Kestrel.Cfg"), bytes);
    RunResult r = site.runAsIs();
    EXPECT_LT(r.exitCode, 128) << round;
    // A run that ends short says why, in lines of its own whatever the
    // configuration's bytes are.
    EXPECT_EQ(r.exitCode != 0, !r.errors.empty()) << round;
    for (std::size_t at = 0; at < r.errors.size(); at = r.errors.find('\n', at) + 1) {
      EXPECT_EQ(0u, r.errors.compare(at, 9, "kestrel: ")) << round << r.errors;
      std::size_t end = r.errors.find('\n', at);
      ASSERT_NE(std::string::npos, end) << round;
      for (std::size_t i = at; i < end; ++i) EXPECT_GE(static_cast<unsigned char>(r.errors[i]), 0x20) << round;
    }
    std::vector<std::string> events = shortEvents(r);
    ASSERT_FALSE(events.empty()) << round;
    EXPECT_EQ("exit " + std::to_string(r.exitCode), events.back()) << round;
  }
}
