// The drive map as a boundary, end to end: links that leave the drives are
// not there for the runner, the archiver and the clean-up; links that stay
// inside work; drives mapped through links and from a DOSBox configuration;
// FIFOs where a file is expected never block a run; names too long for a
// DOS path are never cut into other names.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner_board.h"

namespace {

void link(const std::string& target, const std::string& at) {
  ASSERT_EQ(0, symlink(target.c_str(), at.c_str())) << at;
}

bool isFifo(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

// pkzip alone over drive C: (the board) and B: (the backups).
RunResult pkzip(const RunnerBoard& board, const std::vector<std::string>& args) {
  RunOptions o = pkzipOptions(board.drives, args, board.c("BBS"));
  o.timeoutSeconds = 30;
  return runProgram(o);
}

}  // namespace

// Files and directories outside the drives, reached through links from
// inside a board directory, and links that stay inside.
struct LinkedBoard : Board {
  LinkedBoard() {
    addAreas();
    writeFile(tmp.path("outside/OLD.BAK"), "old outside\r\n");
    writeFile(tmp.path("outside/SECRET.DAT"), "secret\r\n");
    writeFile(tmp.path("outside/OUT.BAK"), "bak outside\r\n");
    writeFile(c("KEEP/KEEP.BAK"), "kept inside\r\n");
    link(tmp.path("outside"), c("BBS/OUTDIR"));
    link(tmp.path("outside/SECRET.DAT"), c("BBS/SECRET.DAT"));  // a file link to outside
    link(tmp.path("outside/OUT.BAK"), c("BBS/LINK.BAK"));       // a BAK link to outside
    link("HOP.LNK", c("BBS/CHAIN.DAT"));                        // a chain that ends outside
    link("../../outside/SECRET.DAT", c("BBS/HOP.LNK"));
    link("GFILES/WELCOME.TXT", c("BBS/INSIDE.DAT"));  // links that stay inside
    link(c("KEEP/KEEP.BAK"), c("BBS/INSIDE.BAK"));
    link(c("BBS/MSGS"), c("BBS/GFILES/MSGLINK"));
  }
};

TEST(Boundary, TheRunnerNeverReachesOutsideTheDrivesThroughALink) {
  LinkedBoard board;
  RunResult r = board.run();
  ASSERT_EQ(0, r.exitCode) << r.output << r.errors;
  std::vector<std::string> main = upperAll(zipMembers(board.b("BBSFILES.ZIP")));
  EXPECT_TRUE(holds(main, "INSIDE.DAT")) << "a link inside works as its target";
  EXPECT_TRUE(holds(main, "ORB.EXE"));
  for (const char* name : {"SECRET.DAT", "CHAIN.DAT", "HOP.LNK", "OLD.BAK", "OUT.BAK"})
    EXPECT_FALSE(holds(main, name)) << name;
  EXPECT_EQ("data of WELCOME.TXT\r\n", zipEntryBytes(board.b("BBSFILES.ZIP"), "INSIDE.DAT"));
  // The clean-up erased the BAK files of the board and the link that stays
  // inside (as a link), and nothing outside.
  EXPECT_FALSE(fileExists(board.c("BBS/USERS.BAK")));
  EXPECT_FALSE(fileExists(board.c("BBS/INSIDE.BAK")));
  EXPECT_EQ("kept inside\r\n", readFile(board.c("KEEP/KEEP.BAK")));
  EXPECT_EQ("bak outside\r\n", readFile(board.tmp.path("outside/OUT.BAK")));
  EXPECT_EQ("old outside\r\n", readFile(board.tmp.path("outside/OLD.BAK")));
  EXPECT_EQ("secret\r\n", readFile(board.tmp.path("outside/SECRET.DAT")));
}

TEST(Boundary, ABoardDirectoryThatLeadsOutsideIsNotCleanedUp) {
  // The board directory itself is a link to a folder outside the drives.
  RunnerSite site;
  writeFile(site.tmp.path("outside/OLD.BAK"), "old outside\r\n");
  writeFile(site.tmp.path("outside/NEW.BAK"), "new outside\r\n");
  link(site.tmp.path("outside"), site.c("BBS"));
  site.config[1] = "C:\\BBS";
  site.config[6] = "Y";
  RunResult r = site.run();
  EXPECT_NE(0, r.exitCode);
  EXPECT_LT(r.exitCode, 128) << "ended by the test's timeout";
  EXPECT_EQ("old outside\r\n", readFile(site.tmp.path("outside/OLD.BAK")));
  EXPECT_EQ("new outside\r\n", readFile(site.tmp.path("outside/NEW.BAK")));
  EXPECT_FALSE(fileExists(site.b("BBSFILES.ZIP")));
}

TEST(Boundary, TheArchiverTakesLinksInsideAndLeavesLinksOutside) {
  LinkedBoard board;
  struct Case {
    std::vector<std::string> operands;
    std::vector<std::string> members;
    int exitCode = 0;  // 18: a file named and left out, links outside the drives
  };
  const Case cases[] = {
      {{"C:\\BBS\\*.DAT"}, {"INSIDE.DAT", "USERS.DAT"}},
      {{"C:\\BBS\\SECRET.DAT", "C:\\BBS\\CHAIN.DAT", "C:\\BBS\\OUTDIR\\*.*", "C:\\BBS\\INSIDE.DAT"},
       {"INSIDE.DAT"},
       18},
      {{"C:\\BBS\\GFILES\\MSGLINK"}, {"GENERAL.IDX", "GENERAL.MSG"}},
  };
  for (const Case& c : cases) {
    std::string zip = board.b("T.ZIP");
    std::remove(zip.c_str());
    std::vector<std::string> args = {"-a", "B:\\T.ZIP"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    RunResult r = pkzip(board, args);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
    EXPECT_EQ(c.members, upperAll(zipMembers(zip))) << c.operands[0];
    if (c.exitCode != 0) {
      EXPECT_TRUE(contains(r.output, "No matching files for C:\\BBS\\SECRET.DAT: it leads outside the drives\r\n"));
      EXPECT_TRUE(contains(r.output, "No matching files for C:\\BBS\\CHAIN.DAT: it leads outside the drives\r\n"));
      EXPECT_TRUE(contains(r.output, "No matching files for C:\\BBS\\OUTDIR\\*.*: C:\\BBS\\OUTDIR leads outside the drives\r\n"))
          << r.output;
    }
  }
}

TEST(Boundary, DrivesMappedThroughLinksWorkLikeAnyOther) {
  Board board;
  board.addAreas();
  link(board.c(""), board.tmp.path("clink"));
  link(board.b(""), board.tmp.path("blink"));
  link(board.tmp.path("blink"), board.tmp.path("bchain"));
  board.drives = "C=" + board.tmp.path("clink") + ";B=" + board.tmp.path("bchain");
  RunResult r = board.run();
  ASSERT_EQ(0, r.exitCode) << r.output << r.errors;
  EXPECT_EQ("", r.errors);
  for (const char* zip : {"BBSFILES.ZIP", "GFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"})
    EXPECT_TRUE(zipTestsClean(board.b(zip))) << zip;
  EXPECT_TRUE(holds(upperAll(zipMembers(board.b("BBSFILES.ZIP"))), "ORB.EXE"));
}

TEST(Boundary, DrivesComeFromADosboxConfiguration) {
  Board board;
  board.addAreas();
  // C: quoted and absolute, B: relative to the configuration's folder, the
  // spare D: behind an image mount that is named and left out.
  writeFile(board.tmp.path("conf/dosbox.conf"),
            "[sdl]\nfullscreen=false\n[autoexec]\r\n@echo off\r\nmount c \"" + board.c("") +
                "\"\r\nmount B ../b -t dir\r\nimgmount d game.iso -t iso\r\nc:\r\n");
  board.drives = "@" + board.tmp.path("conf/dosbox.conf");
  RunResult r = board.run();
  ASSERT_EQ(0, r.exitCode) << r.output << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find("imgmount of drive D: left out")) << r.errors;
  EXPECT_TRUE(zipTestsClean(board.b("BBSFILES.ZIP")));
  EXPECT_TRUE(holds(upperAll(zipMembers(board.b("BBSFILES.ZIP"))), "ORB.EXE"));

  // A file that cannot be read, or one without a mount line, ends the run
  // as a bad map does.
  writeFile(board.tmp.path("conf/empty.conf"), "[autoexec]\nc:\n");
  for (const std::string& file : {board.tmp.path("conf/missing.conf"), board.tmp.path("conf/empty.conf")}) {
    RunOptions o = board.options();
    o.drives = "@" + file;
    RunResult bad = board.runAsIs(o);
    EXPECT_EQ(3, bad.exitCode) << file;
    EXPECT_NE(std::string::npos, bad.errors.find("KESTREL_DRIVES: " + file + ": ")) << bad.errors;
  }
}

TEST(Boundary, AFifoWhereAFileIsExpectedNeverBlocks) {
  // Each FIFO is a file that cannot be opened: the run goes the way it goes
  // for such a file, at once.
  struct Case {
    const char* what;
    const char* fifo;  // relative to the board's temporary folder
    bool withDirFiles;
    int exitCode;        // -1: not pinned here
    const char* screen;  // shown on the way
  };
  const Case cases[] = {
      {"Test.Txt on the backup drive", "b/Test.Txt", false, -1, "Error accessing backup drive..."},
      {"Kestrel.Cfg", "c/BBS/Kestrel.Cfg", false, 1, ""},
      {"FBOARDS.DAT", "c/BBS/GFILES/FBOARDS.DAT", true, 0,
       "***You must backup your \\GFILES in order to process the .DIR files"},
      {"the trash list", "c/BBS/KR-Trash.Fil", false, 0, "Zipping "},
      {"the log", "b/KESTR541.LOG", false, 5, "Runtime error 5 at Rewrite KESTR541.LOG."},
      {"a DIR file", "c/BBS/DIRS/UPLOADS.DIR", true, -1, "Searching for all your DIR files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.addAreas();
    board.timeoutSeconds = 30;
    std::vector<std::string> args;
    if (c.withDirFiles) {
      board.config[8] = "Y";
      args = {"C:\\BBS\\GFILES"};
      writeFile(board.c("BBS/GFILES/FBOARDS.DAT"), fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\") +
                                                      fileBoardRecord("UPLOADS", "C:\\BBS\\DIRS\\"));
      writeFile(board.c("BBS/DIRS/GENERAL.DIR"), "general\r\n");
    }
    board.writeConfig();
    std::string fifo = board.tmp.path(c.fifo);
    std::remove(fifo.c_str());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    RunResult r = board.runRaw(args);
    ASSERT_LT(r.exitCode, 128) << "ended by the test's timeout";
    if (c.exitCode >= 0) {
      EXPECT_EQ(c.exitCode, r.exitCode) << r.errors;
    }
    EXPECT_NE(std::string::npos, screenText(r).find(c.screen)) << screenText(r);
    EXPECT_TRUE(isFifo(fifo));
  }
}

TEST(Boundary, TheArchiverPassesOverAFifo) {
  Board board;
  board.addAreas();
  std::string fifo = board.c("BBS/PIPE.DAT");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  RunResult r = pkzip(board, {"-a", "B:\\T.ZIP", "C:\\BBS\\*.*", "C:\\BBS\\PIPE.DAT"});
  EXPECT_LT(r.exitCode, 128) << "ended by the test's timeout";
  std::vector<std::string> members = upperAll(zipMembers(board.b("T.ZIP")));
  EXPECT_TRUE(holds(members, "ORB.EXE"));
  EXPECT_FALSE(holds(members, "PIPE.DAT"));
}

TEST(Boundary, TheArchiverSkipsANameTooLongForADosPath) {
  Board board;
  board.addAreas();
  // C:\BBS\ and 250 characters: 257, over what a DOS path holds. The name its
  // cut would give exists too and must not stand in for it.
  std::string longName = std::string(246, 'L') + ".DAT";
  writeFile(board.c("BBS/" + longName), "long\r\n");
  writeFile(board.c("BBS/" + longName.substr(0, 248)), "cut\r\n");
  RunResult r = pkzip(board, {"-a", "B:\\T.ZIP", "C:\\BBS\\*.*"});
  std::vector<std::string> members = upperAll(zipMembers(board.b("T.ZIP")));
  EXPECT_TRUE(holds(members, "ORB.EXE")) << r.output;
  EXPECT_FALSE(holds(members, longName));
  EXPECT_TRUE(holds(members, longName.substr(0, 248)));
}

TEST(Boundary, ComspecAndPathAreHostPathsThatFollowLinks) {
  // The interpreter and the archiver reached only through links outside the
  // drives, as an alternatives link would.
  Board board;
  board.addAreas();
  makeDirs(board.tmp.path("tools"));
  link(binPath("doscmd"), board.tmp.path("tools/command"));
  link(binPath("pkzip"), board.tmp.path("tools/pkzip"));
  link(board.tmp.path("tools"), board.tmp.path("toolslink"));
  RunOptions o = board.options();
  o.withComspec = false;
  o.env = {"COMSPEC=" + board.tmp.path("toolslink/command"),
           "PATH=" + board.tmp.path("toolslink") + ":/usr/bin:/bin"};
  board.writeConfig();
  RunResult r = board.runAsIs(o);
  ASSERT_EQ(0, r.exitCode) << r.output << r.errors;
  EXPECT_TRUE(holds(upperAll(zipMembers(board.b("BBSFILES.ZIP"))), "ORB.EXE"));
}
