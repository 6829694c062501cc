// The destination check, "Ok to continue..." and the log start, end to end
// on temporary drive maps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runner_board.h"

namespace {

// The two pieces shown on row 23 joined into one string: 28 characters up to the comma, then 51,
// so 79 in all. That is one short of the 80 columns, and the row is compared over its first 79.
const std::string diskMessage =
    "  Please put a DISK in your, BACKUP DRIVE and try Kestrel version 5.43 again...";

// The dot line: thirteen groups, each shown before the pause after it.
const std::vector<std::string> dotLineEvents = {
    "text ... @15,0",  "pause 400", "text ... @15,0", "pause 300", "text .... @15,0",
    "pause 125",       "text .. @15,0", "pause 150",  "text .... @15,0", "pause 120",
    "text .... @15,0", "pause 170", "text .... @15,0", "pause 150", "text .... @15,0",
    "pause 120",       "text .... @15,0", "pause 126", "text ...... @15,0", "pause 160",
    "text ... @15,0",  "pause 120", "text ... @15,0", "pause 120", "text .. @15,0",
    "eol",
};

// Tells a folder from a plain file of the same name, which fileExists alone would not settle. A
// path that is not there gives false.
bool isDirectory(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A configured BBS area that cannot be entered ends the run right after the
// log start (exit 3), before anything scrolls the work area.
void stopAfterLogStart(RunnerSite& site) { site.config[1] = "C:\\NOT-THERE"; }

}  // namespace

TEST(RunnerDestination, UnwritableDestinationShowsTheDriveMessageAndEndsWithTheDirectoryError) {
  // The exit code is the error of the failed directory creation.
  struct DriveCase {
    const char* name;
    // Joined to the temporary folder and put into the drive map as it stands, so it can carry a
    // map option: "b,ro" maps B: to the folder b, write-protected.
    std::string drivesTail;  // B: as mapped
    std::string backupDir;
    bool readOnlyTestFile;
    int exitCode;
    std::string error;  // on standard error, "{T}" for the temporary folder
  };
  const std::string writeProtected = "write-protected (its drive is mapped \",ro\" in KESTREL_DRIVES, or mounted read-only)";
  // The code depends on which step fails. On the same write-protected drive, B:\NEW has to be made
  // first and gives 150, while the root B: is already there, so the run gets as far as creating
  // Test.Txt and gives 5.
  const DriveCase cases[] = {
      {"drive not ready", "missing-folder", "B:", false, 152,
       "B:\\ ({T}/missing-folder): cannot make the backup folder: the folder of drive B: is not there"},
      {"write-protected drive", "b,ro", "B:\\NEW", false, 150,
       "B:\\NEW ({T}/b/NEW): cannot make the backup folder: " + writeProtected},
      {"the drive's root, write-protected", "b,ro", "B:", false, 5,
       "B:\\Test.Txt ({T}/b/Test.Txt): cannot create the test file: " + writeProtected},
      {"two levels missing", "b", "B:\\ONE\\TWO", false, 3,
       "B:\\ONE\\TWO ({T}/b/ONE/TWO): cannot make the backup folder: path not found (no folder B:\\ONE)"},
      {"read-only Test.Txt", "b", "B:", true, 5,
       "B:\\Test.Txt ({T}/b/Test.Txt): cannot write: read-only (mode 0444); remove it"},
      {"invalid drive", "b", "Q:\\BACKUP", false, 15,
       "Q:\\BACKUP: cannot make the backup folder: drive Q: is not in KESTREL_DRIVES"},
  };
  for (const DriveCase& c : cases) {
    RunnerSite site;
    // With "missing-folder" B: is mapped to a host folder nobody made, which is how the drive
    // counts as not ready (152).
    site.drives = "C=" + site.c("") + ";B=" + site.tmp.path(c.drivesTail);
    site.config[0] = c.backupDir;
    if (c.readOnlyTestFile) {
      writeFile(site.b("Test.Txt"), "kept");
      makeReadOnly(site.b("Test.Txt"));
    }
    RunResult r = site.run();
    EXPECT_EQ(c.exitCode, r.exitCode) << c.name << r.output;
    // Standard error names the folder or file and why the screen asks for
    // a disk.
    std::string errors = "kestrel: " + c.error + "\n";
    // The expected errors write a slash right after {T}, so a trailing slash on the root would be
    // doubled and the exact comparison would fail.
    std::string root = site.tmp.path("");
    if (!root.empty() && root.back() == '/') root.pop_back();
    for (std::size_t at; (at = errors.find("{T}")) != std::string::npos;) errors.replace(at, 3, root);
    EXPECT_EQ(errors, r.errors) << c.name;

    // The whole rest of the transcript is compared, so an extra event anywhere up to the exit
    // fails the case. In a text event the numbers after @ are foreground and background, and the
    // star means blinking.
    std::vector<std::string> expected = {
        "text Verifying drive... @15,0",
        "pause 500",
        "beep",
        "beep",
        "beep",
        "beep",
        "text Error accessing backup drive... @15,0*",
        "eol",
        "pause 6000",
        "window 1,23,80,24",
        "text   Please put a DISK in your, @14,1",
        "text  BACKUP DRIVE and try Kestrel version 5.43 again... @14,1",
        "eol",
        "pause 6000",
        "exit " + std::to_string(c.exitCode),
    };
    EXPECT_EQ(expected, eventsFrom(r, "text Verifying drive...")) << c.name;

    Dump d = parseDump(r.dump);
    EXPECT_EQ(row80("  Verifying drive...Error accessing backup drive..."), dumpRow(d, 8)) << c.name;
    EXPECT_TRUE(rowHasAttr(d, 8, 3, 20, 0x0F)) << c.name;
    // Attribute 0x8F is 15 on 0 with the blink bit 0x80, the "@15,0*" of the events. The first
    // text fills columns 3 to 20, so the 31 characters of the error take 21 to 51.
    EXPECT_TRUE(rowHasAttr(d, 8, 21, 51, 0x8F)) << c.name;
    EXPECT_EQ(diskMessage, dumpRow(d, 23).substr(0, 79)) << c.name;
    EXPECT_TRUE(rowHasAttr(d, 23, 1, 79, 0x1E)) << c.name;
    // The 79 characters leave the cursor on row 23, and the line end after them takes it to the
    // start of row 24, the last row of the window.
    EXPECT_EQ(1, d.cursorColumn) << c.name;
    EXPECT_EQ(24, d.cursorRow) << c.name;

    // Neither the log nor the missing parent folder may be left behind: the run stops before the
    // log start, and making B:\ONE\TWO does not make B:\ONE on the way.
    EXPECT_FALSE(fileExists(site.b("KESTR541.LOG"))) << c.name;
    EXPECT_FALSE(fileExists(site.b("ONE"))) << c.name;
    if (c.readOnlyTestFile) {
      EXPECT_EQ("kept", readFile(site.b("Test.Txt")));
    }
  }
}

TEST(RunnerDestination, WritableDestinationGetsTestFileOkToContinueAndTheLogStart) {
  RunnerSite site;
  stopAfterLogStart(site);
  RunResult r = site.run();
  EXPECT_EQ(3, r.exitCode) << r.output;

  std::vector<std::string> expected = {
      "text Verifying drive... @15,0",
      "pause 500",
      "pause 1000",
      "text Ok to continue... @15,0*",
      "eol",
      "eol",
      "text Updating KESTR541.LOG @4,0",
      "eol",
  };
  expected.insert(expected.end(), dotLineEvents.begin(), dotLineEvents.end());
  // Only the leading events are compared, as the failing area adds more after the dot line.
  EXPECT_EQ(expected, firstOf(eventsFrom(r, "text Verifying drive..."), expected.size()));

  Dump d = parseDump(r.dump);
  EXPECT_EQ(row80("  Verifying drive...Ok to continue..."), dumpRow(d, 8));
  EXPECT_TRUE(rowHasAttr(d, 8, 3, 20, 0x0F));
  EXPECT_TRUE(rowHasAttr(d, 8, 21, 37, 0x8F));
  // The first of the two line ends closes row 8 and the second leaves row 9 empty, which puts the
  // log message on row 10.
  EXPECT_EQ(row80(""), dumpRow(d, 9));
  EXPECT_EQ(row80("  Updating KESTR541.LOG"), dumpRow(d, 10));
  EXPECT_TRUE(rowHasAttr(d, 10, 3, 23, 0x04));
  // The thirteen dot groups add up to 46 (3+3+4+2+4+4+4+4+4+6+3+3+2), so they fill columns 3 to
  // 48.
  EXPECT_EQ(row80("  " + std::string(46, '.')), dumpRow(d, 11));
  EXPECT_TRUE(rowHasAttr(d, 11, 3, 48, 0x0F));

  // The test file stays until the final check, which this run never reached.
  EXPECT_TRUE(fileExists(site.b("Test.Txt")));
  EXPECT_EQ("", readFile(site.b("Test.Txt")));
  // Exact equality: at this point the log holds its header and nothing appended yet.
  EXPECT_EQ(logHeader, readFile(site.b("KESTR541.LOG")));
}

TEST(RunnerDestination, MissingDirectoryWithItsParentIsMadeAsReadAndTheRunGoesOn) {
  // The check runs before the upper-casing, so the directory is made with
  // the letters as read; the log start then finds it under the upper-cased name.
  RunnerSite site;
  site.config[0] = "b:\\new";
  RunResult r = site.run();
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(isDirectory(site.b("new")));
  // Together with the check before it, this needs a host file system that tells letter case apart;
  // there a second folder NEW would show that the log start had missed the existing one.
  EXPECT_FALSE(fileExists(site.b("NEW")));
  EXPECT_EQ(0u, readFile(site.b("new/KESTR541.LOG")).find(logHeader));
  std::vector<std::string> expected = {"text Verifying drive... @15,0", "pause 500", "pause 1000",
                                       "text Ok to continue... @15,0*"};
  EXPECT_EQ(expected, firstOf(eventsFrom(r, "text Verifying drive..."), expected.size()));
}

TEST(RunnerDestination, LogIsCreatedAnewOnEveryRun) {
  RunnerSite site;
  std::string old;
  for (int i = 0; i < 200; ++i) old += "a line of an older log\r\n";
  writeFile(site.b("KESTR541.LOG"), old);
  // The first round replaces the foreign text written above, the second a log that the runner
  // itself wrote.
  for (int round = 0; round < 2; ++round) {
    RunResult r = site.run();
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::string log = readFile(site.b("KESTR541.LOG"));
    EXPECT_EQ(0u, log.find(logHeader)) << round;
    EXPECT_EQ(std::string::npos, log.find("older log")) << round;
    // The search starts at 1 to step over the header at 0, so a hit would mean an earlier run's
    // log was kept.
    EXPECT_EQ(std::string::npos, log.find(logHeader, 1)) << round;
  }
}

TEST(RunnerDestination, DriveAloneKeepsItsCurrentDirectoryForTheLogHeader) {
  // Started in B:\RUN with backupDir "B:": the header goes to the current
  // directory of B:, while the appends name B:\ + logName.
  RunnerSite site;
  // The start folder lies below the mapped root of B:, which makes \RUN the current directory of
  // that drive.
  site.drives = "B=" + site.b("");
  site.startDir = site.b("RUN");
  makeDirs(site.startDir);
  RunResult r = site.run();
  EXPECT_EQ(0, r.exitCode) << r.output;
  // The log in RUN holds the header alone, since the later lines go to the file in the root.
  EXPECT_EQ(logHeader, readFile(site.b("RUN/KESTR541.LOG")));
  std::vector<std::string> appended = crlfLines(readFile(site.b("KESTR541.LOG")));
  ASSERT_FALSE(appended.empty());
  EXPECT_EQ("              KestrelNet node 9:555/147                ", appended.back());
  EXPECT_NE(logRule, appended.front());
}

TEST(RunnerDestination, LogThatCannotBeCreatedEndsTheRunWithTheErrorReport) {
  struct LogCase {
    const char* name;
    bool asDirectory;
  };
  for (const LogCase& c : {LogCase{"a directory of that name", true},
                           LogCase{"a read-only log", false}}) {
    RunnerSite site;
    if (c.asDirectory) {
      makeDirs(site.b("KESTR541.LOG"));
    } else {
      writeFile(site.b("KESTR541.LOG"), "previous\r\n");
      makeReadOnly(site.b("KESTR541.LOG"));
    }
    RunResult r = site.run();
    EXPECT_EQ(5, r.exitCode) << c.name;
    EXPECT_NE(std::string::npos, r.output.find("Runtime error 5 at ")) << c.name << r.output;
    // The log is created before its message is shown, so a failure there leaves no "Updating" on
    // the screen, and no command has been started either.
    EXPECT_FALSE(hasText(r, "Updating")) << c.name;
    EXPECT_TRUE(eventsOf(r.transcript, "exec").empty()) << c.name;
    if (!c.asDirectory) {
      EXPECT_EQ("previous\r\n", readFile(site.b("KESTR541.LOG")));
    }
  }
}
