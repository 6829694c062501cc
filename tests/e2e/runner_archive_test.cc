// The four fixed areas, run by the real kestrel with doscmd and pkzip.
#include <gtest/gtest.h>

#include "runner_board.h"

namespace {

// The four areas are tied together by index alone: entry i of each list belongs to
// archiveNames[i], in the order main, Gfiles, alternate text, messages. A new row needs four
// entries in each list, because the test indexes them without checking their size.
struct AmountCase {
  const char* amount;
  std::vector<std::string> tails;
  std::vector<std::string> zippingLines;
  // Compared for equality, so a file too many in an archive fails as surely as one missing.
  std::vector<std::vector<std::string>> members;  // upper-cased, sorted
};

// SOME passes file patterns and ALL passes none, so ALL also takes README.DOC, MENU.ANS and
// PICTURE.GIF. The messages command has no patterns in either row, hence its identical tail and
// members.
const AmountCase amountCases[] = {
    {"SOME",
     {"/C PkZip -u -b B:\\BBSFILES.ZIP ORB.EXE ORB.OVL *.DAT *.BAT *.LST *.CFG  >>B:\\KESTR541.LOG",
      "/C PkZip -u -b B:\\GFILES.ZIP *.LOG *.BRD *.DAT *.LST *.TXT  >>B:\\KESTR541.LOG",
      "/C PkZip -u -b B:\\ALT-TEXT  *.CLR *.BRD *.MSG *.FON *.TXT *.DAT >>B:\\KESTR541.LOG",
      "/C PkZip -u -b B:\\BBS-MSGS  >>B:\\KESTR541.LOG"},
     {"Zipping up SOME of your bbs directory into B:\\BBSFILES.ZIP",
      "Zipping up SOME of your Gfiles directory into B:\\GFILES.ZIP",
      "Zipping up SOME of your Alternate Text file into B:\\ALTEXT.ZIP",
      "Zipping up SOME of your Message files into B:\\BBS-MSGS.ZIP"},
     {{"KESTREL.CFG", "NODES.LST", "ORB.BAT", "ORB.CFG", "ORB.EXE", "ORB.OVL", "USERS.DAT"},
      {"BOARDS.DAT", "BULLETIN.BRD", "MENUS.LST", "SYSOP.LOG", "WELCOME.TXT"},
      {"BLOCK.FON", "LOGON.MSG", "MAIN.CLR", "NEWS.BRD", "NEWUSER.TXT", "TOPTEN.DAT"},
      {"GENERAL.IDX", "GENERAL.MSG"}}},
    {"ALL",
     {"/C PkZip -u -b B:\\BBSFILES.ZIP  >>B:\\KESTR541.LOG",
      "/C PkZip -u -b B:\\GFILES.ZIP  >>B:\\KESTR541.LOG",
      "/C PkZip -u -b B:\\ALT-TEXT  >>B:\\KESTR541.LOG",
      "/C PkZip -u -b B:\\BBS-MSGS  >>B:\\KESTR541.LOG"},
     {"Zipping up ALL of your bbs directory into B:\\BBSFILES.ZIP",
      "Zipping up ALL of your Gfiles directory into B:\\GFILES.ZIP",
      "Zipping up ALL of your Alternate Text file into B:\\ALTEXT.ZIP",
      "Zipping up ALL of your Message files into B:\\BBS-MSGS.ZIP"},
     {{"KESTREL.CFG", "NODES.LST", "ORB.BAT", "ORB.CFG", "ORB.EXE", "ORB.OVL", "README.DOC",
       "USERS.DAT"},
      {"BOARDS.DAT", "BULLETIN.BRD", "MENU.ANS", "MENUS.LST", "SYSOP.LOG", "WELCOME.TXT"},
      {"BLOCK.FON", "LOGON.MSG", "MAIN.CLR", "NEWS.BRD", "NEWUSER.TXT", "PICTURE.GIF",
       "TOPTEN.DAT"},
      {"GENERAL.IDX", "GENERAL.MSG"}}},
};

// Names as found on drive B:. The third command says just ALT-TEXT, yet the file checked for
// carries .ZIP.
const char* const archiveNames[] = {"BBSFILES.ZIP", "GFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"};

// Upper-cases copies of both strings, so the caller's stay as they are. An empty needle counts as
// contained.
bool containsNoCase(const std::string& hay, const std::string& needle) {
  auto up = [](std::string s) {
    // The cast matters for bytes above 127: where char is signed they would be negative, which
    // toupper does not accept.
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  return up(hay).find(up(needle)) != std::string::npos;
}

}  // namespace

TEST(RunnerArchive, SomeAndAllArchiveEachAreaWithItsOwnCommand) {
  for (const AmountCase& k : amountCases) {
    SCOPED_TRACE(k.amount);
    Board board;
    board.addAreas();
    board.config[5] = k.amount;
    RunResult r = board.run();
    ASSERT_EQ(0, r.exitCode) << r.output << r.errors;

    std::vector<std::string> tails = execTails(r);
    // Guards the indexing below. It asks for at least four because later phases may hand over
    // commands of their own.
    ASSERT_GE(tails.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(k.tails[i], tails[i]);
    // The patterns in the tails name no directory, so what gets archived depends on where each
    // command is started. A right tail in the wrong directory would pack the wrong files.
    std::vector<std::string> cwds = execCwds(r);
    EXPECT_EQ("C:\\BBS", cwds[0]);
    EXPECT_EQ("C:\\BBS\\GFILES", cwds[1]);
    EXPECT_EQ("C:\\BBS\\GFILES\\TXTFILES", cwds[2]);
    EXPECT_EQ("C:\\BBS\\MSGS", cwds[3]);

    // The display name of the alternate text area has no hyphen, its archive does.
    std::string screen = screenText(r);
    // screenText() writes "|" for a line end, so this also requires the "Writing" line to follow
    // its "Zipping" line directly.
    for (const std::string& line : k.zippingLines)
      EXPECT_NE(std::string::npos, screen.find(line + "|Writing B:\\KESTR541.LOG|")) << line;
    // The first 11 characters are "Zipping up ". colourOf() matches a whole text event, so this
    // prefix has to be written as a piece of its own, as does "Writing " below.
    EXPECT_EQ(14, colourOf(r, k.zippingLines[0].substr(0, 11)));
    EXPECT_EQ(4, colourOf(r, "Writing "));

    for (int i = 0; i < 4; ++i) {
      std::string zip = board.b(archiveNames[i]);
      EXPECT_EQ(k.members[i], upperAll(zipMembers(zip))) << archiveNames[i];
      EXPECT_TRUE(zipTestsClean(zip)) << archiveNames[i];
    }
    // addAreas() puts *.BAK files in the main area and the run erases them, which is why even the
    // ALL row lists none.
    EXPECT_FALSE(fileExists(board.c("BBS/USERS.BAK")));

    // pkzip's reports lie between the three header lines and the trailer.
    std::vector<std::string> log = board.log();
    // Three header lines and eight trailer lines must leave at least one line between them; this
    // also keeps log.size() - 5 from wrapping below zero.
    ASSERT_GT(log.size(), 3u + 8u);
    EXPECT_EQ(logWelcome, log[1]);
    EXPECT_NE(std::string::npos, log[log.size() - 5].find("Thank you for using \"Kestrel\""));
    std::string reports;
    // Adding 8 to i instead of subtracting it from the unsigned size avoids wrap-around. With 12
    // lines, only log[3] is collected.
    for (std::size_t i = 3; i + 8 < log.size(); ++i) reports += log[i] + "\n";
    // The reports of the four areas are searched as one text, so this shows that each name was
    // reported, not under which archive.
    for (const auto& names : k.members)
      for (const std::string& name : names) EXPECT_TRUE(containsNoCase(reports, name)) << name;
  }
}

TEST(RunnerArchive, UnconfiguredAreasShowWhiteSkipLinesAndRunNothing) {
  Board board;
  for (int i = 1; i <= 4; ++i) board.config[std::size_t(i)] = "----";
  board.config[8] = "N";  // the DIR phase's first command shows the directory left current
  RunResult r = board.run();
  ASSERT_EQ(0, r.exitCode) << r.output;

  const char* skips[] = {"You really should backup your BBS directory...",
                         "Skipping your \\GFILES directory...",
                         "Skipping your \\ALTERNATE TEXT directory...",
                         "Skipping your \\MESSAGES directory..."};
  std::string screen = screenText(r);
  std::string expected;
  for (const char* s : skips) {
    // Joined into one string, so the four lines must appear in this order with nothing written
    // between them.
    expected += std::string(s) + "|";
    EXPECT_EQ(15, colourOf(r, s)) << s;
  }
  EXPECT_NE(std::string::npos, screen.find(expected));
  EXPECT_EQ(std::string::npos, screen.find("Zipping up"));
  EXPECT_GE(eventsOf(r.transcript, "pause").size(), 4u);

  std::vector<std::string> tails = execTails(r);
  for (const std::string& t : tails) EXPECT_EQ(std::string::npos, t.find("PkZip")) << t;
  ASSERT_FALSE(tails.empty());
  EXPECT_EQ("/c Echo. >>B:\\KESTR541.LOG", tails[0]);
  // Skipped areas are not entered, so the first command still starts in the runner's start-up
  // directory.
  EXPECT_EQ("C:\\BBS", execCwds(r)[0]);
  for (const char* zip : archiveNames) EXPECT_FALSE(fileExists(board.b(zip))) << zip;
}

TEST(RunnerArchive, AmountOtherThanSomeOrAllRunsBareOptionButStillArchivesMessages) {
  Board board;
  board.addAreas();
  board.config[5] = "all";  // hand-edited: not upper-cased, so neither word
  RunResult r = board.run();
  ASSERT_EQ(0, r.exitCode) << r.output;

  std::vector<std::string> tails = execTails(r);
  ASSERT_GE(tails.size(), 4u);
  // The amount selects the command for the first three areas. With neither word matched, only the
  // interpreter's option and its blank remain, while the messages command does not depend on the
  // amount.
  EXPECT_EQ("/C ", tails[0]);
  EXPECT_EQ("/C ", tails[1]);
  EXPECT_EQ("/C ", tails[2]);
  EXPECT_EQ("/C PkZip -u -b B:\\BBS-MSGS  >>B:\\KESTR541.LOG", tails[3]);
  // The screen repeats the configured word as it stands and announces BBSFILES.ZIP even though no
  // such archive is made.
  std::string screen = screenText(r);
  EXPECT_NE(std::string::npos,
            screen.find("Zipping up all of your bbs directory into B:\\BBSFILES.ZIP|Writing "));
  EXPECT_NE(std::string::npos,
            screen.find("Zipping up all of your Message files into B:\\BBS-MSGS.ZIP|Writing "));
  EXPECT_FALSE(fileExists(board.b("BBSFILES.ZIP")));
  EXPECT_FALSE(fileExists(board.b("GFILES.ZIP")));
  EXPECT_FALSE(fileExists(board.b("ALT-TEXT.ZIP")));
  EXPECT_TRUE(zipTestsClean(board.b("BBS-MSGS.ZIP")));
}

TEST(RunnerArchive, MissingAreaDirectoryEndsRunWith3BeforeItsArchive) {
  // The outcome must be the same whether *.BAK files are to be erased or kept.
  for (const char* deleteBak : {"Y", "N"}) {
    SCOPED_TRACE(deleteBak);
    Board board;
    board.addAreas();
    board.config[2] = "C:\\BBS\\NOGFILES";
    board.config[6] = deleteBak;
    RunResult r = board.run();
    EXPECT_EQ(3, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Runtime error 3 at "));
    // The main area is finished before the missing directory is reached. The run then stops
    // instead of going on to the two valid areas after it.
    EXPECT_TRUE(fileExists(board.b("BBSFILES.ZIP")));
    for (const char* zip : {"GFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"})
      EXPECT_FALSE(fileExists(board.b(zip))) << zip;
    std::vector<std::string> log = board.log();
    // Without this, a log that was never written would pass the check for the missing trailer.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(std::string::npos, readFile(board.b("KESTR541.LOG")).find("Thank you"));
  }
}

TEST(RunnerArchive, LongBackupDirLeavesRowOneSomeUnstartedRatherThanCutIntoItsLogName) {
  // Cut at 126 characters, row 1's command would append its report to a
  // file of a shortened name: it is not started, the others run.
  Board board;
  board.addAreas();
  const std::string backupDir = "B:\\BACKUPS\\NIGHTLY\\AB";  // 21 characters
  ASSERT_EQ(21u, backupDir.size());
  makeDirs(board.b("BACKUPS/NIGHTLY/AB"));
  board.config[0] = backupDir;
  board.config[5] = "SOME";
  RunResult r = board.run();
  // The refused command does not stop the run, but it does show in the exit code at the end.
  ASSERT_EQ(23, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos,
            r.errors.find("kestrel: not started (the backup directory on Kestrel.Cfg line 1 makes "
                          "the command line longer than 126 characters: " +
                          backupDir + "): /C PkZip -u -b " + backupDir + "\\BBSFILES.ZIP "))
      << r.errors;

  std::vector<std::string> tails = execTails(r);
  ASSERT_GE(tails.size(), 3u);
  // The refused command leaves no exec event, so the Gfiles command comes first. It is 115
  // characters long and the next one 119, both within the limit.
  EXPECT_EQ("/C PkZip -u -b " + backupDir + "\\GFILES.ZIP *.LOG *.BRD *.DAT *.LST *.TXT  >>" +
                backupDir + "\\KESTR541.LOG",
            tails[0]);
  EXPECT_EQ("/C PkZip -u -b " + backupDir + "\\ALT-TEXT  *.CLR *.BRD *.MSG *.FON *.TXT *.DAT >>" +
                backupDir + "\\KESTR541.LOG",
            tails[1]);
  std::string dir = board.b("BACKUPS/NIGHTLY/AB/");
  // Row 1's command would be 127 characters, one too many, so a cut would turn KESTR541.LOG into
  // this name.
  EXPECT_FALSE(fileExists(dir + "KESTR541.LO"));
  EXPECT_FALSE(fileExists(dir + "BBSFILES.ZIP"));
  std::string log = readFile(dir + "KESTR541.LOG");
  EXPECT_FALSE(containsNoCase(log, "ORB.EXE"));
  EXPECT_TRUE(containsNoCase(log, "WELCOME.TXT"));
}

TEST(RunnerArchive, ScanLineTakesTheColourLeftByThePreviousArea) {
  Board board;
  board.addAreas();
  writeFile(board.c("BBS/KR-Trash.Fil"), "HACKED.COM\r\n");
  // Skipping the second area puts a skip line before the third area's scan and an archived area
  // before the fourth's, so one run shows both colours.
  board.config[2] = "----";
  RunResult r = board.run();
  ASSERT_EQ(0, r.exitCode) << r.output;
  // Row 1 after the log start: normal; after a skipped area: white; after an
  // archived one: the red of its "Writing" line.
  EXPECT_EQ(7, colourOf(r, "Scanning C:\\BBS for trashed files... "));
  EXPECT_EQ(15, colourOf(r, "Skipping your \\GFILES directory..."));
  EXPECT_EQ(15, colourOf(r, "Scanning C:\\BBS\\GFILES\\TXTFILES for trashed files... "));
  EXPECT_EQ(4, colourOf(r, "Scanning C:\\BBS\\MSGS for trashed files... "));
  EXPECT_FALSE(fileExists(board.b("GFILES.ZIP")));
  EXPECT_TRUE(fileExists(board.b("ALT-TEXT.ZIP")));
}
