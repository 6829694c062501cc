// The two steps run on a board directory before it is archived, end to end:
// the trash-list scan with its abort screen, and the *.BAK clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runner_board.h"

namespace {

// Checks the two steps that come before an area is archived. The program enters the area, compares
// its files with the trash list, and on a match shows an abort screen, waits for a key and exits
// with 1. If there is no match it erases the *.BAK files, provided config[6] asks for that, and
// goes on to the backup. The order matters: a file named in the list has to survive for
// inspection. A test fills a SafetySite, calls run() and compares events, screen and remaining
// files.
const std::string scanText = "text Scanning C:\\BBS for trashed files...  @7,0";
const std::string deletingText = "text Deleting *.BAK files before backup continues... @6,0";

// C:\BBS is the one configured area; the trash list and the files of C:\BBS
// are the test's.
struct SafetySite : RunnerSite {
  // The directory has to exist before the run, because an area that cannot be entered ends the
  // program with error 3 and is not scanned.
  SafetySite() {
    makeDirs(c("BBS"));
    config[1] = "C:\\BBS";
  }
  // Written byte for byte, so a test decides about line ends, blanks and Ctrl-Z itself.
  void trashList(const std::string& bytes) const { writeFile(c("KR-Trash.Fil"), bytes); }
  // The name is a host path below C:\BBS and may contain a folder, as SUB/INSIDE.TXT does.
  void boardFile(const std::string& name, const std::string& bytes = "data\r\n") const {
    writeFile(c("BBS/" + name), bytes);
  }
};

// The complete sequence from the scan text to the exit, with thirteen beeps. trashName is the
// upper-cased form shown on screen, whatever the case on disk. "key 13" is what is recorded when
// the input is already at its end.
std::vector<std::string> abortEvents(const std::string& trashName) {
  std::vector<std::string> events = {scanText};
  for (int i = 0; i < 13; ++i) events.push_back("beep");
  std::vector<std::string> rest = {
      "eol",
      "text Kestrel has aborted so that your current backup is not corrupted. @4,0",
      "eol",
      "text Check the file C:\\BBS\\" + trashName + " for possible problems. @4,0",
      "eol",
      "eol",
      "text System frozen for safety... Press any key to continue... @15,0",
      "eol",
      "key 13",
      "eol",
      "text KestrelExitCode=1 @15,0",
      "eol",
      "exit 1",
  };
  events.insert(events.end(), rest.begin(), rest.end());
  return events;
}

}  // namespace

TEST(RunnerSafety, TrashListLinesMatchWholeUpperCasedNamesOfOrdinaryFiles) {
  struct TrashCase {
    const char* name;
    std::string list;                 // "" with hasList false: no list at all
    bool hasList;
    std::vector<std::string> files;   // in C:\BBS
    std::string abortName;            // "": no abort
  };
  // A list line is compared as a whole: case is ignored, but a trailing blank, a path or a
  // wildcard stays part of the text and so matches nothing. For "zeta.txt" before "alpha.txt" the
  // list's order decides, not the directory's. Without a CR, "x.txt\nbad.dat\n" is one long line
  // that fits neither file.
  const TrashCase cases[] = {
      {"no list", "", false, {"BAD.DAT"}, ""},
      {"empty list", "", true, {"BAD.DAT"}, ""},
      {"a lower-case line", "bad.dat\r\n", true, {"BAD.DAT"}, "BAD.DAT"},
      {"a lower-case file name on disk", "BAD.DAT\r\n", true, {"bad.dat"}, "BAD.DAT"},
      {"the first line in file order decides", "zeta.txt\r\nalpha.txt\r\n", true,
       {"ALPHA.TXT", "ZETA.TXT"}, "ZETA.TXT"},
      {"a line without CR LF at the end", "none.txt\r\nbad.dat", true, {"BAD.DAT"}, "BAD.DAT"},
      {"a trailing space", "BAD.DAT \r\n", true, {"BAD.DAT"}, ""},
      {"a path", "C:\\BBS\\BAD.DAT\r\n", true, {"BAD.DAT"}, ""},
      {"a wildcard", "*.DAT\r\n", true, {"BAD.DAT"}, ""},
      {"an empty line", "\r\n\r\n", true, {"BAD.DAT"}, ""},
      {"a hidden file", ".HIDDEN\r\n", true, {".hidden"}, ""},
      {"a subdirectory", "SUB\r\n", true, {"SUB/INSIDE.TXT"}, ""},
      {"LF-only lines are one line", "x.txt\nbad.dat\n", true, {"BAD.DAT", "X.TXT"}, ""},
      {"a Ctrl-Z ends the list", "none.txt\r\n\x1a" "bad.dat\r\n", true, {"BAD.DAT"}, ""},
  };
  for (const TrashCase& c : cases) {
    SafetySite site;
    if (c.hasList) site.trashList(c.list);
    for (const std::string& f : c.files) site.boardFile(f);
    RunResult r = site.run();
    if (!c.abortName.empty()) {
      EXPECT_EQ(1, r.exitCode) << c.name;
      // Equality up to the end of the transcript proves that nothing runs after the abort.
      EXPECT_EQ(abortEvents(c.abortName), eventsFrom(r, "text Scanning")) << c.name;
      continue;
    }
    EXPECT_EQ(0, r.exitCode) << c.name << r.output;
    // Without a list the scan text is not shown at all, unlike an empty list, which is scanned and
    // ends in "Done!".
    if (!c.hasList) {
      EXPECT_FALSE(hasText(r, "Scanning")) << c.name;
      continue;
    }
    std::vector<std::string> expected = {scanText, "text  Done! @7,0", "eol"};
    EXPECT_EQ(expected, firstOf(eventsFrom(r, "text Scanning"), 3)) << c.name;
  }
}

TEST(RunnerSafety, AbortScreenStopsTheRunBeforeTheAreaIsArchived) {
  SafetySite site;
  site.trashList("bad.dat\r\n");
  site.boardFile("BAD.DAT");
  RunResult r = site.run();
  EXPECT_EQ(1, r.exitCode);
  Dump d = parseDump(r.dump);
  int row = findRow(d, "  Kestrel has aborted");
  // The abort text must lie below row 8, where the drive check is written; row - 1 is then a valid
  // row to read.
  ASSERT_GT(row, 8);
  EXPECT_EQ(row80("  Scanning C:\\BBS for trashed files..."), dumpRow(d, row - 1));
  EXPECT_TRUE(rowHasAttr(d, row - 1, 3, 39, 0x07));
  EXPECT_TRUE(rowHasAttr(d, row, 3, 67, 0x04));
  EXPECT_EQ(row80("  Check the file C:\\BBS\\BAD.DAT for possible problems."), dumpRow(d, row + 1));
  EXPECT_TRUE(rowHasAttr(d, row + 1, 3, 54, 0x04));
  EXPECT_EQ(row80(""), dumpRow(d, row + 2));
  EXPECT_EQ(row80("  System frozen for safety... Press any key to continue..."),
            dumpRow(d, row + 3));
  EXPECT_TRUE(rowHasAttr(d, row + 3, 3, 58, 0x0F));
  EXPECT_EQ(row80(""), dumpRow(d, row + 4));
  EXPECT_EQ(row80("  KestrelExitCode=1"), dumpRow(d, row + 5));
  EXPECT_TRUE(rowHasAttr(d, row + 5, 3, 19, 0x0F));

  // No command ran and nothing reached the log; the test file of the
  // destination check is still there, as no final check came.
  EXPECT_TRUE(eventsOf(r.transcript, "exec").empty());
  // Three lines are the header that the log start writes, so no backup line was added.
  EXPECT_EQ(3u, crlfLines(readFile(site.b("KESTR541.LOG"))).size());
  EXPECT_TRUE(fileExists(site.b("Test.Txt")));
  EXPECT_FALSE(fileExists(site.b("BBSFILES.ZIP")));
}

TEST(RunnerSafety, AbortTakesAKeyFromTheKeyboardOrTheEndOfInput) {
  // Empty input must not leave the program waiting: the end of input counts as Enter (13), while
  // "x" is taken as it is.
  for (const std::string& input : {std::string(""), std::string("x")}) {
    SafetySite site;
    site.trashList("bad.dat\r\n");
    site.boardFile("BAD.DAT");
    RunOptions o;
    o.input = input;
    RunResult r = site.run(o);
    EXPECT_EQ(1, r.exitCode) << input;
    std::vector<std::string> keys = eventsOf(r.transcript, "key");
    ASSERT_EQ(1u, keys.size()) << input;
    EXPECT_EQ(input.empty() ? 13 : 'x', jsonInt(keys[0], "code"));
  }
}

TEST(RunnerSafety, AreaThatCannotBeEnteredIsNotScanned) {
  // A file named in the list lies in the start-up directory; scanning there
  // in place of the missing area would abort for a file that is not the area's.
  SafetySite site;
  site.config[1] = "C:\\NOT-THERE";
  // The lower-case name matches a file by the same rule as in an area, so a scan of the wrong
  // directory would end with 1 and not 3.
  site.trashList("kestrel.cfg\r\n");
  RunResult r = site.run();
  EXPECT_EQ(3, r.exitCode) << r.output;
  EXPECT_FALSE(hasText(r, "Scanning"));
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 3 at ")) << r.output;
}

TEST(RunnerSafety, BakCleanUpEmptiesAndErasesEveryBakFile) {
  struct BakCase {
    const char* name;
    std::string deleteBak;
    std::vector<std::string> baks;
    std::string ending;  // "": no clean-up line at all
  };
  // The first letter of the setting decides, in either case: "YES" and "y" clean, "XY" doesn't.
  // With cleaning on and nothing to erase, the line ends in "None Found!".
  const BakCase cases[] = {
      {"none", "Y", {}, " None Found!"},
      {"one", "Y", {"OLD.BAK"}, " Done!"},
      {"several in any case", "YES", {"A.BAK", "b.bak", "Users.Bak"}, " Done!"},
      {"y in the file", "y", {"OLD.BAK"}, " Done!"},
      {"N", "N", {"OLD.BAK"}, ""},
      {"empty", "", {"OLD.BAK"}, ""},
      {"other first letter", "XY", {"OLD.BAK"}, ""},
  };
  for (const BakCase& c : cases) {
    SafetySite site;
    site.config[6] = c.deleteBak;
    site.boardFile("KEEP.TXT", "keep me\r\n");
    // Has BAK as its name and not as its extension, so it must survive.
    site.boardFile("BAK.TXT", "keep me too\r\n");
    for (const std::string& f : c.baks) site.boardFile(f);
    RunResult r = site.run();
    EXPECT_EQ(0, r.exitCode) << c.name << r.output;
    EXPECT_EQ("keep me\r\n", readFile(site.c("BBS/KEEP.TXT"))) << c.name;
    EXPECT_EQ("keep me too\r\n", readFile(site.c("BBS/BAK.TXT"))) << c.name;
    bool cleans = !c.ending.empty();
    // One check for both directions: the files are gone when cleaning is on and still there when
    // it is off.
    for (const std::string& f : c.baks) EXPECT_EQ(!cleans, fileExists(site.c("BBS/" + f))) << c.name;
    if (!cleans) {
      EXPECT_FALSE(hasText(r, "Deleting")) << c.name;
      continue;
    }
    std::vector<std::string> expected = {deletingText, "text " + c.ending + " @6,0", "eol"};
    EXPECT_EQ(expected, firstOf(eventsFrom(r, "text Deleting"), 3)) << c.name;
  }
}

TEST(RunnerSafety, ReadOnlyBakStopsTheRunWith5AfterTheOthersAreErased) {
  SafetySite site;
  site.config[6] = "Y";
  // A and Z lie on both sides of the locked M.BAK by name, so a loop that stopped at the failure
  // would probably leave one of them.
  site.boardFile("A.BAK");
  site.boardFile("M.BAK", "locked\r\n");
  site.boardFile("Z.BAK");
  makeReadOnly(site.c("BBS/M.BAK"));
  RunResult r = site.run();
  EXPECT_EQ(5, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 5 at ")) << r.output;
  EXPECT_FALSE(fileExists(site.c("BBS/A.BAK")));
  EXPECT_FALSE(fileExists(site.c("BBS/Z.BAK")));
  // The contents must be intact as well, since the clean-up empties a file before erasing it.
  EXPECT_EQ("locked\r\n", readFile(site.c("BBS/M.BAK")));
  EXPECT_FALSE(hasText(r, " Done!"));
  // The report names the last operation that failed: creating, closing and
  // erasing M.BAK give 5, 103 and 5, so the erase's 5 is the one reported.
  std::vector<std::string> expected = {deletingText, "eol",
                                       "text Runtime error 5 at Erase C:\\BBS\\M.BAK. @6,0",
                                       "eol",         "error 5", "exit 5"};
  EXPECT_EQ(expected, eventsFrom(r, "text Deleting"));
  // The error ends the run before the area's archive command.
  EXPECT_TRUE(eventsOf(r.transcript, "exec").empty());
}

TEST(RunnerSafety, BakThatIsALinkIsErasedAsALinkAndItsTargetSurvives) {
  SafetySite site;
  site.config[6] = "Y";
  // The link leads inside the drive (one that leads outside is not there).
  std::string target = site.c("ELSEWHERE/PRECIOUS.DAT");
  const char raw[] = "precious\r\n\x1a\x00\xff data";
  // The length is passed explicitly because of the zero byte in the middle; a string made from the
  // bare pointer would end there. The 1 taken off is the literal's own terminator.
  std::string bytes(raw, sizeof raw - 1);
  writeFile(target, bytes);
  ASSERT_EQ(0, symlink(target.c_str(), site.c("BBS/LINK.BAK").c_str()));
  RunResult r = site.run();
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_FALSE(fileExists(site.c("BBS/LINK.BAK")));
  // If the clean-up emptied the file through the link, the target's bytes would be lost although
  // just the link is erased.
  EXPECT_EQ(bytes, readFile(target));
  std::vector<std::string> expected = {deletingText, "text  Done! @6,0"};
  EXPECT_EQ(expected, firstOf(eventsFrom(r, "text Deleting"), 2));
}

TEST(RunnerSafety, BakNamedInTheTrashListSurvivesBecauseTheScanComesFirst) {
  SafetySite site;
  site.config[6] = "Y";
  // The file is both listed as trash and a *.BAK with cleaning on. Were the clean-up first, the
  // file would be gone and the scan would find nothing to abort for.
  site.trashList("users.bak\r\n");
  site.boardFile("USERS.BAK", "evidence\r\n");
  RunResult r = site.run();
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ("evidence\r\n", readFile(site.c("BBS/USERS.BAK")));
  EXPECT_FALSE(hasText(r, "Deleting"));
  EXPECT_TRUE(hasText(r, "Check the file C:\\BBS\\USERS.BAK for possible problems."));
}
