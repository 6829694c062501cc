// Faults from outside during a run, end to end: the backup medium taken away,
// a disk that fills up, and the interpreter or the archiver killed part way.
// What was written before the fault must survive it, and the run must end as
// the file layer and the interpreter contract say.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "config_support.h"
#include "runner_board.h"

namespace {

const std::string thankYouLine = "         Thank you for using \"Kestrel\" version 5.43   ";
const std::string completionText = "             Backup Complete,";

// What B: holds after a run that went through (the final check erased the
// test file), and after one that ended between the destination check and it;
// the run lock stays in both.
const std::vector<std::string> archivesAndLog = {runLockName,  "ALT-TEXT.ZIP", "BBS-MSGS.ZIP",
                                                 "BBSFILES.ZIP", "GFILES.ZIP", "KESTR541.LOG"};
const std::vector<std::string> withTestFile = {runLockName,  "ALT-TEXT.ZIP", "BBS-MSGS.ZIP",
                                               "BBSFILES.ZIP", "GFILES.ZIP", "KESTR541.LOG",
                                               "Test.Txt"};

// Once the archiver's temporary file appears in `backup`, kills with SIGKILL
// the process whose number a wrapper wrote to `pidFile`; the flag tells
// whether that happened.
std::shared_ptr<bool> killWhileArchiving(RunOptions& o, const std::string& backup,
                                         const std::string& pidFile) {
  auto killed = std::make_shared<bool>(false);
  o.whileRunning = [=](const RunningProgram&) {
    if (*killed || !holdsOtherThan(backup, withTestFile)) return;
    int pid = std::atoi(readFile(pidFile).c_str());
    if (pid > 0) *killed = kill(pid, SIGKILL) == 0;
  };
  return killed;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A board whose four areas went into B: once already, so that the next run
// updates existing archives.
struct BackedUpBoard : Board {
  std::map<std::string, std::string> earlier;  // archive name -> its bytes
  explicit BackedUpBoard(bool dirFiles = false) {
    addAreas();
    config[8] = dirFiles ? "Y" : "N";
    RunResult first = run();
    if (first.exitCode != 0) ADD_FAILURE() << first.output;
    for (const std::string& name : dirNames(b("")))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ZIP") earlier[name] = readFile(b(name));
    if (earlier.size() != 4) ADD_FAILURE() << "the first run made " << earlier.size() << " archives";
  }
};

}  // namespace

// The medium taken out -------------------------------------------------------

TEST(FaultsMedium, BackupMediumTakenOutEndsWithDriveNotReadyAndKeepsWhatWasWritten) {
  // "Taken out" is the B: folder moved away: the drive is then not ready
  // (152), and what the moved folder holds is what the medium holds.
  struct EjectCase {
    const char* name;
    bool dirFiles;
    std::string afterCommand;  // the medium goes after the command whose tail has this
    std::string atEvent;       // or once the transcript has this event (real pauses)
    std::string errorAt;       // the location of the report names this
    std::vector<std::string> keptArchives;
    int commands;              // handed to the interpreter in all
  };
  const EjectCase cases[] = {
      // The next strict operation on B: is the DIR-file phase's change to it.
      {"after the first area, DIR-file phase on", true, "BBSFILES.ZIP", "", "ChDir B:",
       {"BBSFILES.ZIP"}, 4},
      // Nothing strict touches B: again before the final check, whose
      // failure is pending at the return to the start-up directory; the
      // trailer's eight commands never run.
      {"after the last area, DIR-file phase off", false, "BBS-MSGS", "", "B:\\Test.Txt",
       {"ALT-TEXT.ZIP", "BBS-MSGS.ZIP", "BBSFILES.ZIP", "GFILES.ZIP"}, 4 + 10},
      // Before the log start: its change to B: fails, the old log stays.
      {"in the pause before Ok to continue", false, "", "{\"e\":\"pause\",\"ms\":1000}",
       "ChDir B:", {}, 0},
  };
  for (const EjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.addAreas();
    board.config[8] = c.dirFiles ? "Y" : "N";
    writeFile(board.b("KESTR541.LOG"), "the log of the run before\r\n");
    std::string gone = board.tmp.path("taken-out");
    RunOptions o = board.options();
    auto ejected = std::make_shared<bool>(false);
    if (!c.afterCommand.empty()) {
      std::string wrapper = board.tmp.path("comspec.sh");
      writeScript(wrapper, shellQuote(binPath("doscmd")) + " \"$@\"\nrc=$?\ncase \"$1\" in *" +
                               c.afterCommand + "*) mv " + shellQuote(board.b("")) + " " +
                               shellQuote(gone) + ";; esac\nexit $rc\n");
      o.env = {"COMSPEC=" + wrapper};
    } else {
      o.fast = false;
      std::string event = c.atEvent, from = board.b(""), to = gone;
      o.whileRunning = [=](const RunningProgram& p) {
        if (*ejected || !p.transcriptHas(event)) return;
        *ejected = std::rename(from.c_str(), to.c_str()) == 0;
      };
    }
    board.writeConfig();
    RunResult r = runProgram(o);

    ASSERT_TRUE(fileExists(gone)) << r.output;
    EXPECT_EQ(152, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Runtime error 152 at ")) << r.output;
    std::vector<std::string> errors = eventsOf(r.transcript, "error");
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, jsonField(errors[0], "at").find(c.errorAt)) << errors[0];
    EXPECT_EQ("exit 152", shortEvents(r).back());
    EXPECT_EQ(std::size_t(c.commands), execTails(r).size());

    std::string log = readFile(gone + "/KESTR541.LOG");
    if (c.keptArchives.empty()) {
      EXPECT_EQ("the log of the run before\r\n", log);
    } else {
      // The header and every report made before the medium went.
      EXPECT_EQ(0u, log.find(logHeader));
      for (const std::string& archive : c.keptArchives) {
        EXPECT_NE(std::string::npos, log.find("B:\\" + archive)) << archive;
        EXPECT_TRUE(zipTestsClean(gone + "/" + archive)) << archive;
      }
      EXPECT_EQ(std::string::npos, log.find(thankYouLine));
    }
    std::vector<std::string> keptNames;
    for (const std::string& name : dirNames(gone))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ZIP") keptNames.push_back(name);
    EXPECT_EQ(c.keptArchives, keptNames);
  }
}

// The disk full --------------------------------------------------------------

namespace {

// Two ways to fill a disk: a small file system of its own mounted over B:
// (in a private mount namespace, where the machine allows one), or a limit
// on the size of any file the programs write.
enum class FullDisk { fileSystem, fileSizeLimit };

std::string fullDiskName(const testing::TestParamInfo<FullDisk>& info) {
  return info.param == FullDisk::fileSystem ? "SmallFileSystem" : "FileSizeLimit";
}

// Runs the program of `o` with B: (host folder `backup`) on a file system of
// `kilobytes`, filled up first when `fill`. The content B: had is copied onto
// it first, and what it holds at the end is copied back to `backup`.
RunResult runOnSmallFileSystem(RunOptions o, const std::string& backup, int kilobytes, bool fill,
                               const std::string& scratch) {
  std::string script =
      "b=$1; stash=$2; size=$3; fill=$4; shift 4\n"
      "cp -a \"$b\"/. \"$stash\"/ && mount -t tmpfs -o size=${size}k kestrel-full \"$b\" || exit 124\n"
      "cp -a \"$stash\"/. \"$b\"/ && cd \"$PWD\" || exit 124\n"  // onto the mount if started there
      "[ \"$fill\" = 1 ] && cat /dev/zero > \"$b\"/.filler 2>/dev/null\n"
      "\"$@\"; rc=$?\n"
      "rm -f \"$b\"/.filler; rm -rf \"$stash\"; mkdir \"$stash\"; cp -a \"$b\"/. \"$stash\"/\n"
      "exit $rc\n";
  makeDirs(scratch);
  std::vector<std::string> args = {"-rm", "/bin/sh", "-c", script, "sh", backup, scratch,
                                   std::to_string(kilobytes), fill ? "1" : "0",
                                   o.program.find('/') == std::string::npos ? binPath(o.program)
                                                                            : o.program};
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.program = "/usr/bin/unshare";
  o.args = args;
  RunResult r = runProgram(o);
  // The medium's final content, in the host folder the test looks at.
  std::filesystem::remove_all(backup);
  std::filesystem::rename(scratch, backup);
  return r;
}

class FaultsDiskFull : public testing::TestWithParam<FullDisk> {
 protected:
  void SetUp() override {
    if (GetParam() == FullDisk::fileSystem) {
      std::string reason = whyNoPrivateMount();
      if (!reason.empty()) GTEST_SKIP() << reason;
    }
  }
  // Runs with the host folder `medium` full from the start (`room` 0) or
  // with `room` kilobytes; `scratch` is a free path for the fileSystem way.
  // With a file size limit, "full" is `fullLimit` bytes a file.
  RunResult runFull(const std::string& medium, const std::string& scratch, RunOptions o,
                    int roomKilobytes, long long fullLimit) {
    if (GetParam() == FullDisk::fileSizeLimit) {
      o.fileSizeLimit = roomKilobytes == 0 ? fullLimit : roomKilobytes * 1024LL;
      return runProgram(o);
    }
    return runOnSmallFileSystem(o, medium, roomKilobytes == 0 ? 64 : roomKilobytes,
                                roomKilobytes == 0, scratch);
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothWays, FaultsDiskFull,
                         testing::Values(FullDisk::fileSystem, FullDisk::fileSizeLimit),
                         fullDiskName);

TEST_P(FaultsDiskFull, LogHeaderThatCannotBeWrittenEndsWith101AndTheArchivesStay) {
  // The old log is gone too: truncating it would free room for the header.
  // With a file size limit of 100 bytes the first header line still fits,
  // the second does not.
  BackedUpBoard board;
  std::remove(board.b("KESTR541.LOG").c_str());
  board.writeConfig();
  RunResult r = runFull(board.b(""), board.tmp.path("medium"), board.options(), 0, 100);
  EXPECT_EQ(101, r.exitCode) << r.output << r.errors;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 101 at Write ")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("Updating KESTR541.LOG"));
  // The log holds at most the part of its header written before the failure.
  std::string log = readFile(board.b("KESTR541.LOG"));
  EXPECT_LT(log.size(), logHeader.size());
  EXPECT_EQ(0u, logHeader.find(log));
  for (const auto& [name, bytes] : board.earlier) EXPECT_EQ(bytes, readFile(board.b(name))) << name;
  EXPECT_EQ(withTestFile, dirNames(board.b("")));
}

TEST_P(FaultsDiskFull, ArchiveThatDoesNotFitLeavesThePreviousOneAndTheRunGoesOn) {
  BackedUpBoard board;
  ASSERT_TRUE(writeRandomFile(board.c("BBS/BIG.DAT"), 3));
  board.writeConfig();
  RunResult r = runFull(board.b(""), board.tmp.path("medium"), board.options(), 1024, 0);
  // The run goes on to its end, which then says that a command failed.
  EXPECT_EQ(23, r.exitCode) << r.output << r.errors;
  EXPECT_EQ(0u, r.errors.find("kestrel: pkzip ended 14: the archive could not be written: ")) << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find(": /C PkZip -u -b B:\\BBSFILES.ZIP ")) << r.errors;
  // pkzip's own words for it.
  EXPECT_NE(std::string::npos, r.errors.find("\npkzip: B:\\BBSFILES.ZIP (" + board.b("BBSFILES.ZIP") + "): cannot write: "))
      << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find("\nkestrel: 1 of 22 commands failed\n")) << r.errors;
  EXPECT_EQ(board.earlier["BBSFILES.ZIP"], readFile(board.b("BBSFILES.ZIP")));
  EXPECT_FALSE(contains(zipMembers(board.b("BBSFILES.ZIP")), "BIG.DAT"));
  // No temporary file of the archiver stays behind.
  EXPECT_EQ(archivesAndLog, dirNames(board.b("")));
  std::string log = readFile(board.b("KESTR541.LOG"));
  EXPECT_EQ(0u, log.find(logHeader));
  EXPECT_NE(std::string::npos, log.find("Can't write B:\\BBSFILES.ZIP")) << log;
  EXPECT_NE(std::string::npos, log.find(thankYouLine));
}

TEST_P(FaultsDiskFull, CreatorThatCannotWriteItsFileEndsWith101AndTheEarlierFileStays) {
  const std::string earlierConfig = "D:\r\nC:\\OLD\r\n----\r\n";
  CreatorBoard board;
  writeFile(board.configPath(), earlierConfig);
  RunOptions o = board.options(firstPass("n") + escKey);
  // With a file size limit of 20 bytes the third line no longer fits.
  RunResult r = runFull(board.startDir(), board.dir.path("medium"), o, 0, 20);
  EXPECT_EQ(101, r.exitCode) << r.output << r.errors;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 101 at ")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("Configuration Complete"));
  EXPECT_EQ(earlierConfig, board.config());
  EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
}

// Killed part way ------------------------------------------------------------

TEST(FaultsKilled, ArchiverKilledWhileUpdatingLeavesThePreviousArchiveAndTheRunGoesOn) {
  BackedUpBoard board;
  ASSERT_TRUE(writeRandomFile(board.c("BBS/BIG.DAT"), 48));
  // The archiver is found first in a folder whose "pkzip" notes its own
  // process id and becomes the real one.
  std::string wrapDir = board.tmp.path("wrap");
  std::string pidFile = board.tmp.path("pkzip.pid");
  writeScript(wrapDir + "/pkzip", "echo $$ > " + shellQuote(pidFile) + "\nexec " +
                                      shellQuote(binPath("pkzip")) + " \"$@\"\n");
  RunOptions o = board.options();
  std::string binDir = binPath("");
  o.env = {"PATH=" + wrapDir + ":" + binDir + ":/usr/bin:/bin"};
  std::shared_ptr<bool> killed = killWhileArchiving(o, board.b(""), pidFile);
  board.writeConfig();
  RunResult r = runProgram(o);
  ASSERT_TRUE(*killed);
  EXPECT_EQ(23, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.errors.find(": /C PkZip -u -b B:\\BBSFILES.ZIP ")) << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find("\nkestrel: 1 of 22 commands failed\n")) << r.errors;
  EXPECT_EQ(board.earlier["BBSFILES.ZIP"], readFile(board.b("BBSFILES.ZIP")));
  EXPECT_NE(std::string::npos, readFile(board.b("KESTR541.LOG")).find(thankYouLine));

  // A killed archiver cannot remove its half-made file; it must not stand in
  // the way of the next run, which brings the archive up to date.
  RunResult next = board.runRaw();
  EXPECT_EQ(0, next.exitCode) << next.output;
  EXPECT_TRUE(zipTestsClean(board.b("BBSFILES.ZIP")));
  EXPECT_TRUE(contains(zipMembers(board.b("BBSFILES.ZIP")), "BIG.DAT"));
}

TEST(FaultsKilled, InterpreterKilledMidCommandLeavesTheRunGoingOnToItsNormalEnd) {
  // The interpreter dies while its archiver works; the screen and the log
  // never depend on a command's result, so the run goes on. doscmd runs the
  // archiver in its own place, so the archiver is what died: its earlier
  // archive stays, and the end says what died.
  BackedUpBoard board;
  ASSERT_TRUE(writeRandomFile(board.c("BBS/BIG.DAT"), 32));
  std::string pidFile = board.tmp.path("doscmd.pid");
  std::string wrapper = board.tmp.path("comspec.sh");
  writeScript(wrapper, "echo $$ > " + shellQuote(pidFile) + "\nexec " + shellQuote(binPath("doscmd")) +
                           " \"$@\"\n");
  RunOptions o = board.options();
  o.env = {"COMSPEC=" + wrapper};
  std::shared_ptr<bool> killed = killWhileArchiving(o, board.b(""), pidFile);
  board.writeConfig();
  RunResult r = runProgram(o);
  ASSERT_TRUE(*killed);
  EXPECT_EQ(23, r.exitCode) << r.output;
  EXPECT_EQ(0u, r.errors.find("kestrel: killed by signal 9: /C PkZip -u -b B:\\BBSFILES.ZIP ")) << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find("\nkestrel: 1 of 22 commands failed\n")) << r.errors;
  EXPECT_TRUE(hasText(r, completionText));
  EXPECT_EQ(4u + 10u + 8u, execTails(r).size());
  std::vector<std::string> log = board.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(logRule, log.front());
  EXPECT_TRUE(contains(log, thankYouLine));
  EXPECT_EQ(board.earlier["BBSFILES.ZIP"], readFile(board.b("BBSFILES.ZIP")));
  EXPECT_TRUE(zipTestsClean(board.b("BBSFILES.ZIP")));
}

TEST(FaultsMedium, MediumTakenOutWhileTheArchiverWritesKeepsThePreviousArchiveOnIt) {
  // The archiver is part way through its new archive when the medium goes:
  // the old archive on the medium is still whole, and the run ends with the
  // final check's 152.
  BackedUpBoard board;
  ASSERT_TRUE(writeRandomFile(board.c("BBS/BIG.DAT"), 48));
  std::string from = board.b(""), gone = board.tmp.path("taken-out");
  RunOptions o = board.options();
  auto ejected = std::make_shared<bool>(false);
  o.whileRunning = [=](const RunningProgram&) {
    if (*ejected || !holdsOtherThan(from, withTestFile)) return;
    *ejected = std::rename(from.c_str(), gone.c_str()) == 0;
  };
  board.writeConfig();
  RunResult r = runProgram(o);
  ASSERT_TRUE(*ejected);
  EXPECT_EQ(152, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Runtime error 152 at ")) << r.output;
  for (const auto& [name, bytes] : board.earlier)
    EXPECT_EQ(bytes, readFile(gone + "/" + name)) << name;
  std::string log = readFile(gone + "/KESTR541.LOG");
  EXPECT_EQ(0u, log.find(logHeader));
}
