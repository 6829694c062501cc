// The runner's command lines reach their programs as the runner built them,
// or are not started: values of Kestrel.Cfg and FBOARDS.DAT records that
// would split a path, quote away the runner's own redirection, cut a line, or
// end the list file early, and board folders the run cannot enter. Each such
// command is a failed one (23), named on standard error with where its value
// came from; every other command runs, and kestrel --check names each.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "config_support.h"
#include "runner_board.h"

namespace {

const char gfilesArg[] = "C:\\BBS\\GFILES";

struct CommandCase {
  const char* name;
  std::vector<std::string> config;  // lines 1 to 10 over the board's ("" keeps one)
  std::string tail;                 // Kestrel.Cfg after line 10
  std::string secondRecord;         // FBOARDS.DAT: GENERAL, this one, GAMES ("" none)
  std::vector<std::string> words;   // on standard error and on a check's problem line
  std::vector<std::string> strays;  // names that must not appear in B:\ (host, upper case)
};

std::string record(const std::string& name, const std::string& path = "C:\\BBS\\DIRS\\") {
  return fileBoardRecord(name, path);
}

// A folder of 73 letters: its record's list line is 89 characters, one more
// than the archiver command's 126 leave room for.
const std::string longDir = "C:\\BBS\\" + std::string(73, 'L') + "\\";

const CommandCase commandCases[] = {
    {"a blank in the backup directory",
     {"B:\\MY BACKUPS"},
     "",
     "",
     {"the backup directory on Kestrel.Cfg line 1 holds a blank: B:\\MY BACKUPS"},
     {"MY", "MY.ZIP"}},
    {"a blank in the log name",
     {"", "", "", "", "", "", "", "KESTR 541.LOG"},
     "",
     "",
     {"the log name on Kestrel.Cfg line 8 holds a blank: KESTR 541.LOG"},
     {"KESTR", "KESTR541.LOG"}},
    {"a double quote in a user entry",
     {"", "", "", "", "", "", "", "", "", "Y"},
     "BBSUTILS.ZIP\r\nC:\\BBS\\UTILS\\*.* >B:\\BBSFILES.ZIP \"\r\nC:\\BBS\\GFILES\\*.TXT\r\n\r\n",
     "",
     {"the user entry on Kestrel.Cfg line 12 holds a double quote: "
      "C:\\BBS\\UTILS\\*.* >B:\\BBSFILES.ZIP \""},
     {}},
    {"a double quote in a record",
     {},
     "",
     record("UP\"LOADS"),
     {"FBOARDS.DAT record 2 holds a double quote: C:\\BBS\\DIRS\\UP\"LOADS"},
     {}},
    {"a line feed in a record",
     {},
     "",
     record("UP\nLOADS"),
     {"FBOARDS.DAT record 2 holds a control character: C:\\BBS\\DIRS\\UP^JLOADS"},
     {}},
    {"a record just long enough to cut both redirections",
     {},
     "",
     record("LONGNAME", longDir),
     {"FBOARDS.DAT record 2 makes the command line longer than 126 characters: " + longDir +
      "LONGNAME"},
     {"NU", "KESTR541"}},
    {"a Ctrl-Z in a record",
     {},
     "",
     record("UP\x1aLOADS"),
     {"FBOARDS.DAT record 2 holds a control character: C:\\BBS\\DIRS\\UP^ZLOADS"},
     {}},
};

struct CommandBoard : Board {
  explicit CommandBoard(const CommandCase& k) {
    addAreas();
    for (std::size_t i = 0; i < k.config.size(); ++i)
      if (!k.config[i].empty()) config[i] = k.config[i];
    makeDirs(b("MY BACKUPS"));
    writeFile(c("BBS/UTILS/TOOL.COM"), "tool\r\n");
    for (const char* name : {"GENERAL", "UPLOADS", "GAMES"})
      writeFile(c(std::string("BBS/DIRS/") + name + ".DIR"), std::string(name) + " files\r\n");
    writeFile(c("BBS/" + std::string(73, 'L') + "/LONGNAME.DIR"), "long\r\n");
    if (!k.secondRecord.empty())
      writeFile(c("BBS/GFILES/FBOARDS.DAT"),
                record("GENERAL") + k.secondRecord + record("GAMES"));
    writeConfig(k.tail);
  }
};

}  // namespace

TEST(RunnerCommands, AValueThatWouldUndoTheCommandLineIsNotStartedAndTheRestRuns) {
  for (const CommandCase& k : commandCases) {
    SCOPED_TRACE(k.name);
    CommandBoard board(k);

    RunOptions check = board.options();
    check.args = {"--check", gfilesArg};
    RunResult checked = board.runAsIs(check);
    EXPECT_EQ(23, checked.exitCode) << checked.output;
    for (const std::string& w : k.words)
      EXPECT_NE(std::string::npos, checked.output.find("problem: " + w)) << checked.output;

    RunOptions o = board.options();
    o.args = {gfilesArg};
    RunResult r = board.runAsIs(o);
    EXPECT_EQ(23, r.exitCode) << r.errors;
    for (const std::string& w : k.words)
      EXPECT_NE(std::string::npos, r.errors.find("kestrel: not started (" + w + ")")) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find(" commands failed")) << r.errors;
    // No interpreter's own report, nor the runner's log suffix as text, on
    // the terminal.
    EXPECT_EQ(std::string::npos, r.output.find(">>B:\\")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("PKZIP")) << r.output;

    std::vector<std::string> names = upperAll(dirNames(board.b("")));
    for (const std::string& stray : k.strays)
      EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), stray)) << stray;
    // Each archive the run made is one, never a text report in its place.
    for (const char* zip : {"BBSFILES.ZIP", "GFILES.ZIP", "BBSUTILS.ZIP", "ORB-DIRS.ZIP"})
      if (fileExists(board.b(zip))) {
        EXPECT_TRUE(zipTestsClean(board.b(zip))) << zip;
      }
    if (!k.tail.empty()) {
      // The entry after the refused one is archived.
      EXPECT_EQ((std::vector<std::string>{"WELCOME.TXT"}),
                upperAll(zipMembers(board.b("BBSUTILS.ZIP"))));
      std::vector<std::string> bbsFiles = upperAll(zipMembers(board.b("BBSFILES.ZIP")));
      EXPECT_NE(bbsFiles.end(), std::find(bbsFiles.begin(), bbsFiles.end(), "ORB.EXE"));
    }
    if (!k.secondRecord.empty()) {
      // The records after the refused one are still archived.
      std::vector<std::string> members = upperAll(zipMembers(board.b("orb-dirs.zip")));
      EXPECT_EQ((std::vector<std::string>{"GAMES.DIR", "GENERAL.DIR"}), members);
    }
  }
}

TEST(RunnerCommands, AnAreaFolderTheRunCannotEnterOrReadKeepsItsArchive) {
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  struct FolderCase {
    const char* name;
    mode_t mode;
    const char* words;
  };
  const FolderCase cases[] = {
      {"mode 000", 0000, "cannot enter: permission denied"},
      {"searchable, not readable", 0100, "cannot read: permission denied"},
  };
  for (const FolderCase& k : cases) {
    SCOPED_TRACE(k.name);
    Board board;
    board.addAreas();
    board.writeConfig();
    openToUnprivileged(board.tmp, board.c(""), true);
    openToUnprivileged(board.tmp, board.b(""), true);
    RunOptions o = board.options();
    o.asUnprivileged = true;
    ASSERT_EQ(0, board.runAsIs(o).exitCode);
    std::string before = readFile(board.b("BBS-MSGS.ZIP"));
    ASSERT_FALSE(before.empty());

    chmod(board.c("BBS/MSGS").c_str(), k.mode);
    std::string folderLine = "kestrel: C:\\BBS\\MSGS (" + board.c("BBS/MSGS") + "): " + k.words;

    RunOptions check = o;
    check.args = {"--check"};
    RunResult checked = board.runAsIs(check);
    EXPECT_EQ(23, checked.exitCode) << checked.output;
    EXPECT_NE(std::string::npos,
              checked.output.find("problem: C:\\BBS\\MSGS (" + board.c("BBS/MSGS") + "): " + k.words))
        << checked.output;

    RunResult r = board.runAsIs(o);
    chmod(board.c("BBS/MSGS").c_str(), 0755);
    EXPECT_EQ(23, r.exitCode) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find(folderLine)) << r.errors;
    EXPECT_NE(std::string::npos,
              r.errors.find("kestrel: not started (its folder C:\\BBS\\MSGS: " +
                            std::string(k.words) + "): /C PkZip -u -b B:\\BBS-MSGS "))
        << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find("kestrel: 1 of ")) << r.errors;
    EXPECT_TRUE(before == readFile(board.b("BBS-MSGS.ZIP"))) << "BBS-MSGS.ZIP was rewritten";
    // The other areas were archived as ever.
    EXPECT_EQ(6u, zipMembers(board.b("GFILES.ZIP")).size());
  }
}

TEST(RunnerCommands, TheCreatorRefusesABlankOrAQuoteInAPathAndAsksAgain) {
  // Control bytes never get past the line input, so these two are all an
  // operator can type.
  struct AnswerCase {
    const char* name;
    std::string keys;   // the refused answer, Enter at the pause, the default
    const char* words;
    std::size_t line;   // of Kestrel.Cfg
    const char* kept;
  };
  std::string refusedThenDefault = "\n\n";
  refusedThenDefault += answer("");
  const AnswerCase cases[] = {
      {"backup directory with a blank",
       "b:\\my backups" + refusedThenDefault + defaults(8) + answer("n") + escKey,
       "A path here cannot hold a blank...", 0, "B:"},
      {"BBS directory with a blank",
       answer("") + "c:\\my bbs" + refusedThenDefault + defaults(7) + answer("n") + escKey,
       "A path here cannot hold a blank...", 1, "C:\\BBS"},
      {"log name with a double quote",
       defaults(7) + "kestr\"1.log" + refusedThenDefault + defaults(1) + answer("n") + escKey,
       "A path here cannot hold a double quote...", 7, "KESTR541.LOG"},
      {"user archive with a double quote",
       defaults(9) + answer("y") + "bbs\".zip" + refusedThenDefault + escKey + "\n",
       "A path here cannot hold a double quote...", 10, "BBSUTILS.ZIP"},
  };
  for (const AnswerCase& k : cases) {
    SCOPED_TRACE(k.name);
    CreatorBoard board;
    makeDirs(board.c("MY BBS"));
    RunResult r = board.run(k.keys);
    ASSERT_EQ(0, r.exitCode) << r.output;
    std::vector<std::string> events = screenEvents(r.transcript);
    EXPECT_TRUE(inOrder(events, {"beep", "12|" + std::string(k.words), "15| Please try again...", "eol",
                                 "15|[[>PAUSE<]]"}));
    std::vector<std::string> lines = crlfLines(board.config());
    ASSERT_GT(lines.size(), k.line);
    EXPECT_EQ(k.kept, lines[k.line]);
  }
}
