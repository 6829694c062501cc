// What an archiver command leaves out or cannot find is said, and a user
// entry that names nothing is a failed command; a pattern that matches
// nothing in a folder that is there, and a DIR file that is not there, are
// not. Each row runs pkzip as the runner's phase runs it, then the whole run
// and kestrel --check over the same board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "runner_board.h"

namespace {

const char gfilesArg[] = "C:\\BBS\\GFILES";

// 12 characters of folder and 250 of name: 262, past a DOS path.
const std::string longName = std::string(246, 'L') + ".TXT";

struct LeftOutCase {
  const char* name;
  bool isDirFile;         // the DIR-file phase's command; else a user entry
  const char* operand;    // the user entry, or the DIR file's list line (".DIR" follows)
  int pkzipCode;
  std::string report;     // part of pkzip's report
  int runCode;
  std::string checkLine;  // part of a line of the check's report
  int checkCode;
};

const LeftOutCase cases[] = {
    {"a file whose DOS path would pass 255 characters", false, "C:\\BBS\\LONG\\*.*", 18,
     "Warning: C:\\BBS\\LONG\\" + longName + " left out: its DOS path is longer than 255 characters", 23,
     "problem: pkzip leaves out C:\\BBS\\LONG\\" + std::string(20, 'L'), 23},
    {"a folder that is not there", false, "C:\\NOPE\\*.*", 18,
     "Warning: No matching files for C:\\NOPE\\*.*: no folder C:\\NOPE", 23,
     "problem: the user entry C:\\NOPE\\*.* matches no file: no folder C:\\NOPE", 23},
    {"a named file that is gone", false, "C:\\BBS\\UP\\GONE.COM", 18,
     "Warning: No matching files for C:\\BBS\\UP\\GONE.COM: it is not there", 23,
     "problem: the user entry C:\\BBS\\UP\\GONE.COM matches no file: it is not there", 23},
    {"a named file in a folder that is not there", false, "C:\\NOPE\\GONE.COM", 18,
     "Warning: No matching files for C:\\NOPE\\GONE.COM: no folder C:\\NOPE", 23,
     "problem: the user entry C:\\NOPE\\GONE.COM matches no file: no folder C:\\NOPE", 23},
    {"a pattern that matches nothing in a folder that is there", false, "C:\\BBS\\UP\\*.ZZZ", 0,
     "Warning: No matching files for C:\\BBS\\UP\\*.ZZZ", 0,
     "note: the user entry C:\\BBS\\UP\\*.ZZZ matches no file", 0},
    {"an empty folder", false, "C:\\BBS\\EMPTY", 0, "Warning: No matching files for C:\\BBS\\EMPTY", 0,
     "note: the user entry C:\\BBS\\EMPTY matches no file", 0},
    {"a DIR file that is not there", true, "C:\\BBS\\DIRS\\GONE", 18,
     "Warning: No matching files for C:\\BBS\\DIRS\\GONE.DIR: it is not there", 0,
     "note: not there: C:\\BBS\\DIRS\\GONE.DIR", 0},
    {"a DIR file in a folder that is not there", true, "C:\\NOPE\\GONE", 18,
     "Warning: No matching files for C:\\NOPE\\GONE.DIR: no folder C:\\NOPE", 0,
     "note: not there: C:\\NOPE\\GONE.DIR", 0},
    {"a DIR file pattern that meets a DOS path past 255 characters", true, "C:\\BBS\\LONG\\L*", 18,
     "Warning: C:\\BBS\\LONG\\" + longName.substr(0, 246) +
         ".DIR left out: its DOS path is longer than 255 characters",
     23, "problem: pkzip leaves out C:\\BBS\\LONG\\" + std::string(20, 'L'), 23},
};

}  // namespace

TEST(PkzipLeftOut, EachFileLeftOutOrEntryNamingNothingHasItsCodesAndWords) {
  for (const LeftOutCase& k : cases) {
    SCOPED_TRACE(k.name);
    Board b;
    for (int i = 1; i <= 4; ++i) b.config[std::size_t(i)] = "----";
    b.config[8] = k.isDirFile ? "Y" : "N";
    b.config[9] = k.isDirFile ? "N" : "Y";
    writeFile(b.c("BBS/UP/ONE.TXT"), "one\r\n");
    writeFile(b.c("BBS/LONG/SHORT.TXT"), "short\r\n");
    writeFile(b.c("BBS/LONG/" + longName), "long\r\n");
    writeFile(b.c("BBS/LONG/SHORT.DIR"), "short\r\n");
    writeFile(b.c("BBS/LONG/" + longName.substr(0, 246) + ".DIR"), "long dir\r\n");
    writeFile(b.c("BBS/DIRS/GENERAL.DIR"), "GENERAL files\r\n");
    makeDirs(b.c("BBS/EMPTY"));
    std::string operand = k.operand;
    std::size_t cut = operand.rfind('\\');
    std::string records = fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\");
    if (k.isDirFile) records += fileBoardRecord(operand.substr(cut + 1), operand.substr(0, cut + 1));
    writeFile(b.c("BBS/GFILES/FBOARDS.DAT"), records);
    b.writeConfig("USER.ZIP\r\n" + (k.isDirFile ? std::string("C:\\BBS\\UP\\*.*") : operand) + "\r\n");

    // The command as the phase gives it, from the phase's own directory.
    RunResult zip = runProgram(
        k.isDirFile ? pkzipOptions(b.drives, {"-u", "-b", "orb-dirs.zip", operand + ".DIR"}, b.b())
                    : pkzipOptions(b.drives, {"-u", "-b", "B:\\USER.ZIP", operand}, b.startDir));
    EXPECT_EQ(k.pkzipCode, zip.exitCode) << zip.output;
    EXPECT_TRUE(contains(zip.output, k.report + "\r\n")) << zip.output;

    RunOptions check = b.options();
    check.args = {"--check", gfilesArg};
    RunResult checked = b.runAsIs(check);
    EXPECT_EQ(k.checkCode, checked.exitCode) << checked.output;
    EXPECT_TRUE(contains(checked.output, k.checkLine)) << checked.output;

    RunResult run = b.runRaw({gfilesArg});
    EXPECT_EQ(k.runCode, run.exitCode) << run.errors;
    if (k.runCode != 0) {
      EXPECT_TRUE(contains(run.errors, "kestrel: pkzip ended 18: files were left out: /")) << run.errors;
      // In pkzip's words, after its command's line.
      EXPECT_TRUE(contains(run.errors, "\npkzip: left out ")) << run.errors;
      EXPECT_TRUE(contains(run.errors, " left out\n")) << run.errors;
      EXPECT_TRUE(contains(run.errors, std::string(" ") + (k.isDirFile ? operand + ".DIR " : operand) + ">>NUL"))
          << run.errors;
    } else {
      EXPECT_EQ("", run.errors);
    }
    // The other files of the command are still archived.
    if (!k.isDirFile) {
      std::vector<std::string> kept;
      if (operand == "C:\\BBS\\LONG\\*.*") kept = {"SHORT.DIR", "SHORT.TXT"};
      EXPECT_EQ(kept, zipMembers(b.b("USER.ZIP")));
    } else {
      std::vector<std::string> dirs = upperAll(zipMembers(b.b("orb-dirs.zip")));
      EXPECT_EQ(std::vector<std::string>{"GENERAL.DIR"}, dirs);
    }
  }
}

// A folder the archiver may enter but not list holds files it cannot see:
// they are left out as surely as a missing folder's, never "no matching files".
TEST(PkzipLeftOut, AFolderThatCannotBeListedIsAFileLeftOut) {
  if (std::string why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  ArchiveBoard board;
  writeFile(board.c + "/BBS/HIDDEN/SECRET.TXT", "secret\r\n");
  openToUnprivileged(board.dir, board.c + "/BBS", false);
  chmod((board.c + "/BBS/HIDDEN").c_str(), 0311);
  openToUnprivileged(board.dir, board.b, true);
  for (const char* operand : {"C:\\BBS\\HIDDEN\\*.*", "C:\\BBS\\HIDDEN"}) {
    SCOPED_TRACE(operand);
    RunOptions o = pkzipOptions(board.drives, {"-u", "-b", "B:\\USER.ZIP", operand}, board.c + "/BBS");
    o.asUnprivileged = true;
    RunResult r = runProgram(o);
    EXPECT_EQ(18, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, std::string("Warning: No matching files for ") + operand +
                                       ": its folder C:\\BBS\\HIDDEN cannot be read (DOS error 5)\r\n"))
        << r.output;
  }
}

// Asked for by the program that starts it, pkzip also notes each file it
// leaves out in a file of that program's; its report stays as it is, and a
// setting that names no file of the caller's is no reason to write anywhere.
TEST(PkzipLeftOut, TheNotesAskedForNameEachFileLeftOutAndLeaveTheReportAsItIs) {
  ArchiveBoard board;
  writeFile(board.c + "/BBS/OK.TXT", "kept\r\n");
  std::string name = std::string(245, 'L') + ".DAT";
  writeFile(board.c + "/BBS/" + name, "long\r\n");
  std::vector<std::string> args = {"-u", "-b", "B:\\USER.ZIP", "C:\\BBS\\*.*", "C:\\BBS\\GONE.TXT"};
  RunResult byHand = runProgram(pkzipOptions(board.drives, args, board.c + "/BBS"));
  EXPECT_EQ(18, byHand.exitCode) << byHand.output;
  std::remove((board.b + "/USER.ZIP").c_str());

  const std::string notes = board.dir.path("notes/pkzip.notes");
  writeFile(notes, "");
  RunOptions asked = pkzipOptions(board.drives, args, board.c + "/BBS");
  asked.env = {"KESTREL_PKZIP_NOTES=" + notes};
  RunResult r = runProgram(asked);
  EXPECT_EQ(18, r.exitCode) << r.output;
  EXPECT_EQ(byHand.output, r.output);
  EXPECT_EQ("", r.errors);
  EXPECT_EQ("pkzip: left out C:\\BBS\\" + name + " (" + board.c + "/BBS/" + name +
                "): its DOS path is longer than 255 characters\n"
                "pkzip: left out C:\\BBS\\GONE.TXT (" + board.c + "/BBS/GONE.TXT): it is not there\n",
            readFile(notes));

  // Nothing is made, followed or waited on.
  struct BadSetting {
    const char* name;
    std::string path;
  };
  const std::string target = board.dir.path("notes/target");
  writeFile(target, "");
  symlink(target.c_str(), board.dir.path("notes/link").c_str());
  mkfifo(board.dir.path("notes/fifo").c_str(), 0600);
  const BadSetting bad[] = {
      {"not there", board.dir.path("notes/none")},
      {"a link", board.dir.path("notes/link")},
      {"a FIFO", board.dir.path("notes/fifo")},
      {"a relative path", "pkzip.notes"},
  };
  for (const BadSetting& c : bad) {
    SCOPED_TRACE(c.name);
    std::remove((board.b + "/USER.ZIP").c_str());
    RunOptions o = pkzipOptions(board.drives, args, board.c + "/BBS");
    o.env = {"KESTREL_PKZIP_NOTES=" + c.path};
    o.timeoutSeconds = 20;
    RunResult run = runProgram(o);
    EXPECT_EQ(18, run.exitCode) << run.output;
    EXPECT_EQ(byHand.output, run.output);
  }
  EXPECT_FALSE(fileExists(board.dir.path("notes/none")));
  EXPECT_EQ("", readFile(target));
  EXPECT_FALSE(fileExists(board.c + "/BBS/pkzip.notes"));
}
