// The archiver run as the board's batch lines run it, over a small board in a
// temporary folder, its archives checked with Info-ZIP's unzip.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Board = ArchiveBoard;

// An empty `drives` means the board's own drive map, so a test passes one only to change it, as
// the write-protect test does. `env` replaces the environment list of the options outright.
RunResult pkzip(const Board& board, std::vector<std::string> args, const std::string& workDir,
                std::vector<std::string> env = {}, const std::string& drives = "") {
  RunOptions o = pkzipOptions(drives.empty() ? board.drives : drives, std::move(args), workDir);
  o.env = std::move(env);
  return runProgram(o);
}


// Tells whether a file was touched at all. Comparing bytes alone would miss a rewrite that gives
// the same bytes; such a rewrite shows as a new modification time, or as a new inode if a
// temporary file was renamed into place.
struct Stamp {
  long long mtimeNs = -1;
  unsigned long long inode = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::string& hostPath) {
  struct stat st;
  // A file that cannot be read gives the default stamp of -1 and 0, so two missing files compare
  // equal. Check that the file exists before relying on a match.
  if (stat(hostPath.c_str(), &st) != 0) return {};
  return {st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_ino};
}

// Every line of the report ends in CR LF.
bool allLinesEndInCrLf(const std::string& output) {
  // The loop finds a bare LF anywhere, and the return finds a last line that was never ended.
  // "a\nb\r\n" fails in the loop, "a\r\nb" fails at the return, and an empty report passes.
  for (std::size_t i = 0; i < output.size(); ++i)
    if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r')) return false;
  return output.empty() || output.back() == '\n';
}

using Names = std::vector<std::string>;

}  // namespace

TEST(Pkzip, UpdateAddsThenLeavesAnUnchangedArchiveAloneThenReplacesANewerFile) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/USERS.DAT", std::string(5000, 'u'));
  writeFile(bbs + "/ORB.CFG", "config\r\n");
  // A DOS time counts in steps of two seconds, so neither stamp fits into an entry exactly. The
  // second run must still not take these files for newer than their entries.
  setMtime(bbs + "/USERS.DAT", 1700000001, 999999999);
  setMtime(bbs + "/ORB.CFG", 1700000003, 500000000);
  std::string zip = board.b + "/BBSFILES.ZIP";

  RunResult first = pkzip(board, {"-u", "-b", "B:\\BBSFILES.ZIP"}, bbs);
  EXPECT_EQ(0, first.exitCode) << first.output;
  EXPECT_TRUE(zipTestsClean(zip));
  EXPECT_EQ((Names{"ORB.CFG", "USERS.DAT"}), zipMembers(zip));
  EXPECT_TRUE(contains(first.output, "Adding: USERS.DAT")) << first.output;
  EXPECT_TRUE(allLinesEndInCrLf(first.output)) << first.output;

  // Taken before the second run, which has nothing to do: it must leave the bytes, the time and
  // the inode alone, not just write an equal archive.
  std::string bytes = readFile(zip);
  Stamp stamp = stampOf(zip);
  // The name is matched without regard to case, as DOS does.
  RunResult second = pkzip(board, {"-U", "-B", "b:\\bbsfiles.zip"}, bbs);
  EXPECT_EQ(0, second.exitCode) << second.output;
  EXPECT_FALSE(contains(second.output, "USERS.DAT")) << second.output;
  EXPECT_EQ(bytes, readFile(zip));
  EXPECT_EQ(stamp, stampOf(zip));
  // One name in the folder shows two things: the lower-case operand found the existing archive
  // instead of starting a second one, and no temporary file stayed behind.
  EXPECT_EQ((Names{"BBSFILES.ZIP"}), folderNames(board.b));

  writeFile(bbs + "/ORB.CFG", "changed\r\n");
  // Eight seconds after the first stamp of 1700000003, well past the two-second step, so the file
  // counts as newer however its old time was rounded.
  setMtime(bbs + "/ORB.CFG", 1700000011, 0);
  RunResult third = pkzip(board, {"-u", "-b", "B:\\BBSFILES.ZIP"}, bbs);
  EXPECT_EQ(0, third.exitCode) << third.output;
  EXPECT_TRUE(contains(third.output, "Updating: ORB.CFG")) << third.output;
  EXPECT_FALSE(contains(third.output, "USERS.DAT")) << third.output;
  EXPECT_TRUE(allLinesEndInCrLf(third.output)) << third.output;
  EXPECT_TRUE(zipTestsClean(zip));
  EXPECT_EQ("changed\r\n", zipEntryBytes(zip, "ORB.CFG"));
  EXPECT_EQ(std::string(5000, 'u'), zipEntryBytes(zip, "USERS.DAT"));
}

// Entries hold local time in two-second steps, so the comparison must allow for both the rounding
// and the zone. In the New York zone the last two moments are 3600 seconds apart yet read the same
// on the clock, 01:30:01.
TEST(Pkzip, OddSecondsAndFractionsAreNotNewerInEveryTimeZone) {
  const char* zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
  struct Moment { long long seconds; long nanoseconds; };
  const Moment moments[] = {
      {1700000001, 999999999},  // odd second, nearly the next
      {1710000000, 1},          // even second and a little
      {1730611801, 500000000},  // 01:30:01 EDT, in the hour New York then repeats
      {1730615401, 0},          // 01:30:01 EST, the second time round
  };
  for (const char* zone : zones) {
    Board board;
    std::string bbs = board.c + "/BBS";
    for (std::size_t i = 0; i < std::size(moments); ++i) {
      std::string file = bbs + "/F" + std::to_string(i) + ".DAT";
      writeFile(file, "data");
      setMtime(file, moments[i].seconds, moments[i].nanoseconds);
    }
    std::vector<std::string> env = {std::string("TZ=") + zone};
    RunResult first = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs, env);
    ASSERT_EQ(0, first.exitCode) << zone << "\n" << first.output;
    // Makes sure all four files went in; otherwise a second run without "Updating:" would prove
    // nothing.
    ASSERT_EQ(std::size(moments), zipMembers(board.b + "/T.ZIP").size()) << zone;
    std::string bytes = readFile(board.b + "/T.ZIP");
    RunResult second = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs, env);
    EXPECT_EQ(0, second.exitCode) << zone;
    EXPECT_FALSE(contains(second.output, "Updating:")) << zone << "\n" << second.output;
    EXPECT_EQ(bytes, readFile(board.b + "/T.ZIP")) << zone;
  }
}

// The extension is added only where the name has none: SAVE.OLD keeps its own. Small letters stay
// small in the host file name, and B: without a backslash leads to the same folder here.
TEST(Pkzip, ZipIsAddedToAnArchiveNameWithoutExtension) {
  struct Case { const char* given; const char* file; };
  const Case cases[] = {
      {"B:\\ALT-TEXT", "ALT-TEXT.ZIP"},
      {"B:\\BBS-MSGS", "BBS-MSGS.ZIP"},
      {"B:\\GFILES.ZIP", "GFILES.ZIP"},
      {"B:orb-dirs.zip", "orb-dirs.zip"},
      {"B:\\SAVE.OLD", "SAVE.OLD"},
  };
  for (const Case& c : cases) {
    Board board;
    writeFile(board.c + "/BBS/MAIN.TXT", "text");
    RunResult r = pkzip(board, {"-u", "-b", c.given, "MAIN.TXT"}, board.c + "/BBS");
    EXPECT_EQ(0, r.exitCode) << c.given << "\n" << r.output;
    EXPECT_EQ((Names{c.file}), folderNames(board.b)) << c.given;
  }
}

// Each row lists its expected entries in byte order, capitals before small letters, which is why
// users.dat comes last. With no operand every ordinary file goes in; a folder as operand gives its
// files without the folder in their names; a file matched by two patterns gets one entry.
TEST(Pkzip, OperandsChooseOrdinaryFilesByPathPatternOrDirectory) {
  struct Case { std::vector<std::string> operands; Names entries; };
  const Case cases[] = {
      {{}, {"BBS.DAT", "LINKED.DAT", "NOTES.TXT", "ORB.EXE", "ORB.OVL", "users.dat"}},
      {{"*.DAT"}, {"BBS.DAT", "LINKED.DAT", "users.dat"}},
      {{"ORB.*", "C:\\BBS\\SUB"}, {"INNER.DAT", "ORB.EXE", "ORB.OVL"}},
      {{"c:\\bbs\\notes.txt", "?RB.EXE"}, {"NOTES.TXT", "ORB.EXE"}},
      {{"C:\\BBS\\*.*", "*.DAT"}, {"BBS.DAT", "LINKED.DAT", "NOTES.TXT", "ORB.EXE", "ORB.OVL", "users.dat"}},
  };
  for (const Case& c : cases) {
    Board board;
    std::string bbs = board.c + "/BBS";
    // Each file holds its own name as its content, so an entry's bytes show which file they were
    // read from.
    for (const char* name : {"ORB.EXE", "ORB.OVL", "BBS.DAT", "users.dat", "NOTES.TXT", ".hidden.dat"})
      writeFile(bbs + "/" + name, name);
    writeFile(bbs + "/SUB/INNER.DAT", "inner");
    makeDirs(bbs + "/.hiddendir");
    // A link to a file is archived under the link's name with the target's bytes, as checked
    // below. The next link has no target, so no row expects an entry for it.
    symlink("BBS.DAT", (bbs + "/LINKED.DAT").c_str());
    symlink("GONE.DAT", (bbs + "/BROKEN.DAT").c_str());
    std::vector<std::string> args = {"-u", "-b", "B:\\T.ZIP"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    RunResult r = pkzip(board, args, bbs);
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(zipTestsClean(board.b + "/T.ZIP"));
    EXPECT_EQ(c.entries, zipMembers(board.b + "/T.ZIP")) << r.output;
    if (std::count(c.entries.begin(), c.entries.end(), "LINKED.DAT")) {
      EXPECT_EQ("BBS.DAT", zipEntryBytes(board.b + "/T.ZIP", "LINKED.DAT"));
    }
  }
}

// A folder or a file named that is not there is a file left out
// (pkzip_left_out_test.cc).
TEST(Pkzip, AnOperandMatchingNothingIsAWarningNotAFailure) {
  Board board;
  writeFile(board.c + "/BBS/ONE.TXT", "one");
  // The operand that matches stands between two that do not, so a run that gave up at the first
  // miss would lose ONE.TXT.
  RunResult r = pkzip(board, {"-u", "-b", "B:\\T.ZIP", "*.ZZZ", "ONE.TXT", "C:\\BBS\\*.YYY"}, board.c + "/BBS");
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(contains(r.output, "No matching files for *.ZZZ\r\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "No matching files for C:\\BBS\\*.YYY\r\n")) << r.output;
  EXPECT_EQ((Names{"ONE.TXT"}), zipMembers(board.b + "/T.ZIP"));

  // With no file matched at all the run still succeeds, but it must not leave an empty archive
  // behind.
  RunResult none = pkzip(board, {"-u", "-b", "B:\\NONE.ZIP", "*.ZZZ"}, board.c + "/BBS");
  EXPECT_EQ(0, none.exitCode);
  EXPECT_FALSE(fileExists(board.b + "/NONE.ZIP"));
}

TEST(Pkzip, TheArchiveAndItsTemporaryFilesAreNeverAdded) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/BBS.DAT", "data");
  // Named like a temporary file of SELF.ZIP, which is the archive made next in this same folder.
  // It must stay out of the entries.
  writeFile(bbs + "/.SELF.ZIP.a1B2c3", "left by a run killed outright");
  RunResult first = pkzip(board, {"-u", "-b", "SELF"}, bbs);
  EXPECT_EQ(0, first.exitCode) << first.output;
  EXPECT_EQ((Names{"BBS.DAT"}), zipMembers(bbs + "/SELF.ZIP"));
  std::string bytes = readFile(bbs + "/SELF.ZIP");
  // The archive now exists and `*.*` matches its name. Unchanged bytes show that it was not added
  // to itself.
  RunResult second = pkzip(board, {"-u", "-b", "C:\\BBS\\SELF.ZIP", "*.*"}, bbs);
  EXPECT_EQ(0, second.exitCode) << second.output;
  EXPECT_EQ(bytes, readFile(bbs + "/SELF.ZIP"));
}

TEST(Pkzip, FreshenAddsNothingAndAddReplacesEveryEntry) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/OLD.DAT", "old");
  setMtime(bbs + "/OLD.DAT", 1700000000, 0);
  ASSERT_EQ(0, pkzip(board, {"B:\\T.ZIP"}, bbs).exitCode);
  writeFile(bbs + "/NEW.DAT", "new");
  // New bytes under the old time: only a run that disregards the times will pick them up. That
  // separates -f, which must keep "old", from -a, which must replace it.
  writeFile(bbs + "/OLD.DAT", "same time, other bytes");
  setMtime(bbs + "/OLD.DAT", 1700000000, 0);

  RunResult freshen = pkzip(board, {"-f", "B:\\T.ZIP"}, bbs);
  EXPECT_EQ(0, freshen.exitCode) << freshen.output;
  EXPECT_EQ((Names{"OLD.DAT"}), zipMembers(board.b + "/T.ZIP"));
  EXPECT_EQ("old", zipEntryBytes(board.b + "/T.ZIP", "OLD.DAT"));

  RunResult add = pkzip(board, {"-a", "B:\\T.ZIP"}, bbs);
  EXPECT_EQ(0, add.exitCode) << add.output;
  EXPECT_EQ((Names{"NEW.DAT", "OLD.DAT"}), zipMembers(board.b + "/T.ZIP"));
  EXPECT_EQ("same time, other bytes", zipEntryBytes(board.b + "/T.ZIP", "OLD.DAT"));

  RunResult view = pkzip(board, {"-v", "B:\\T"}, bbs);
  EXPECT_EQ(0, view.exitCode);
  EXPECT_TRUE(contains(view.output, "NEW.DAT") && contains(view.output, "OLD.DAT")) << view.output;
  EXPECT_TRUE(allLinesEndInCrLf(view.output));
}

TEST(Pkzip, ADamagedArchiveIsReportedWithCode3AndLeftAsItWas) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/BBS.DAT", std::string(20000, 'd'));
  ASSERT_EQ(0, pkzip(board, {"B:\\GOOD.ZIP"}, bbs).exitCode);
  std::string good = readFile(board.b + "/GOOD.ZIP");
  std::string badDirectory = good;
  // The signature of a central directory header. The archive has one entry, so this is the only
  // such header, and the fields changed below are counted from here.
  std::size_t central = badDirectory.find("PK\x01\x02");
  ASSERT_NE(std::string::npos, central);
  // The bytes are little-endian, giving 0x0FFFFFF0, or 268435440: far past the end of this small
  // archive.
  badDirectory.replace(central + 42, 4, "\xF0\xFF\xFF\x0F");  // the local header's offset
  // An entry whose local header is broken and whose stated size runs over
  // the old directory: copied as it stands, the new archive would hold two
  // end records and open nowhere, pkzip included.
  std::string swallowed = good + std::string(64, '\x1C');
  swallowed[1] = '2';  // "P2": no local header
  // Half of the 64 added bytes, so the stated data covers the old directory and its end record and
  // stops inside the padding, still within the file.
  std::size_t dataEnd = good.size() + 32;
  // A local header is 30 fixed bytes, then the name and the extra field, whose lengths stand at 26
  // and 28. Only the low byte of each is read, so both must stay below 256; BBS.DAT counts 7.
  std::size_t dataStart = 30 + std::size_t(std::uint8_t(good[26])) + std::size_t(std::uint8_t(good[28]));
  std::uint32_t stated = std::uint32_t(dataEnd - dataStart);
  // Writes the compressed size in the directory entry, at offset 20, low byte first: a size of
  // 0x1234 would go in as 34 12 00 00.
  for (int i = 0; i < 4; ++i) swallowed[central + 20 + i] = char((stated >> (8 * i)) & 0xFF);
  const std::string damaged[] = {
      "not an archive at all",
      good.substr(0, good.size() / 2),
      good.substr(0, good.size() - 10),
      std::string("PK\x05\x06", 4) + std::string(18, '\xFF'),
      badDirectory,
      swallowed,
  };
  // Each run has a new file to add, so the archive is read through.
  for (const std::string& bytes : damaged) {
    writeFile(board.b + "/BAD.ZIP", bytes);
    // The distance from the array's start is the row number, giving NEW0.DAT, NEW1.DAT and so on.
    // The files pile up, so each run has at least one to add.
    writeFile(bbs + "/NEW" + std::to_string(&bytes - damaged) + ".DAT", "new");
    RunResult update = pkzip(board, {"-u", "-b", "B:\\BAD.ZIP"}, bbs);
    EXPECT_EQ(3, update.exitCode) << update.output;
    EXPECT_TRUE(contains(update.output, "Error")) << update.output;
    RunResult view = pkzip(board, {"-v", "B:\\BAD.ZIP"}, bbs);
    // Listing may succeed or report damage, depending on what is broken; only the update is held
    // to code 3. Neither may alter the archive.
    EXPECT_TRUE(view.exitCode == 3 || view.exitCode == 0) << view.output;
    EXPECT_EQ(bytes, readFile(board.b + "/BAD.ZIP"));
    EXPECT_EQ((Names{"BAD.ZIP", "GOOD.ZIP"}), folderNames(board.b));
  }
}

TEST(Pkzip, AWriteProtectedDriveGives15AndNothingIsWritten) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/BBS.DAT", "data");
  std::string readOnly = "C=" + board.c + ";B=" + board.b + ",ro";
  RunResult fresh = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs, {}, readOnly);
  EXPECT_EQ(15, fresh.exitCode) << fresh.output;
  EXPECT_TRUE(folderNames(board.b).empty());

  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs).exitCode);
  std::string bytes = readFile(board.b + "/T.ZIP");
  // Gives the update a reason to write. Without a new file it would have nothing to change, and
  // the write protection would not be put to the test.
  writeFile(bbs + "/NEW.DAT", "new");
  RunResult update = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs, {}, readOnly);
  EXPECT_EQ(15, update.exitCode) << update.output;
  EXPECT_EQ(bytes, readFile(board.b + "/T.ZIP"));
  EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b));
}

TEST(Pkzip, BadCommandLinesGiveTheUsageAnd16) {
  // In order: nothing at all, switches without an archive, an unknown switch, and an empty archive
  // name.
  const std::vector<std::string> cases[] = {{}, {"-u", "-b"}, {"-x", "B:\\T.ZIP"}, {"-u", ""}};
  for (const std::vector<std::string>& args : cases) {
    Board board;
    RunResult r = pkzip(board, args, board.c);
    EXPECT_EQ(16, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, "Usage")) << r.output;
    EXPECT_TRUE(folderNames(board.b).empty());
  }
}

TEST(Pkzip, AnInterruptedRunLeavesThePreviousArchive) {
  // Big and random enough that deflating it is still going on when the
  // signal comes; the signal is sent once the temporary file is there.
  struct Case { int signal; bool tempRemoved; };
  const Case cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGKILL, false}};
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/SMALL.DAT", "small");
  std::string chunk(1 << 20, '\0');
  // A fixed seed makes the same bytes on every run of the test.
  std::mt19937 random(7);
  for (char& ch : chunk) ch = char(random());
  {
    FILE* f = std::fopen((bbs + "/BIG.DAT").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (int i = 0; i < 256; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  // Kept entries enough that the update copies them on a thread of its own
  // while it deflates BIG.DAT: the run must stop that thread too.
  std::string kept;
  for (int i = 0; i < 7; ++i) kept += chunk;
  writeFile(bbs + "/KEPT.DAT", kept);
  // Only the two named files go in, so BIG.DAT is still new to the archive and each interrupted
  // run has 256 MiB to deflate.
  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP", "SMALL.DAT", "KEPT.DAT"}, bbs).exitCode);
  std::string bytes = readFile(board.b + "/T.ZIP");

  for (const Case& c : cases) {
    pid_t pid = fork();
    if (pid == 0) {
      // An ignored signal stays ignored across exec, so the child resets both in case the test
      // itself was started with them ignored.
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      if (chdir(bbs.c_str()) != 0) _exit(121);
      setenv("KESTREL_DRIVES", board.drives.c_str(), 1);
      std::string program = binPath("pkzip");
      execl(program.c_str(), program.c_str(), "-u", "-b", "B:\\T.ZIP", "BIG.DAT", (char*)nullptr);
      // Reached only if exec fails. _exit ends the child without running the test program's exit
      // handlers or flushing its copied buffers.
      _exit(127);
    }
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
      // The folder holds T.ZIP alone at first, so a second name is the temporary file. The wait
      // polls every 10 ms, up to 1000 times, so about ten seconds at most.
      started = folderNames(board.b).size() > 1;
      if (!started) usleep(10000);
    }
    EXPECT_TRUE(started);
    kill(pid, c.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    if (c.signal != SIGKILL) {
      // A normal exit with 255 shows that the program caught the signal and ended itself; a
      // process killed by the signal would not satisfy WIFEXITED.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << c.signal;
    }
    EXPECT_EQ(bytes, readFile(board.b + "/T.ZIP")) << c.signal;
    if (c.tempRemoved) {
      EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b)) << c.signal;
    }
    // SIGKILL cannot be caught, so its temporary file may remain. Anything left over would make
    // the wait of a following row end before its own run had started writing.
    for (const std::string& name : folderNames(board.b))
      if (name != "T.ZIP") std::filesystem::remove(board.b + "/" + name);
  }
}

// Viewing or freshening needs an archive that exists and gives 13 without one. An update may
// create its archive, so it fails with 14 only where the place cannot be reached: a missing folder
// or a drive letter that is not mapped.
TEST(Pkzip, AMissingOrUnreachableArchiveGivesItsCode) {
  struct Case { std::vector<std::string> args; int exitCode; };
  const Case cases[] = {
      {{"-v", "B:\\NONE.ZIP"}, 13},
      {{"-f", "B:\\NONE.ZIP"}, 13},
      {{"-u", "B:\\NO\\SUCH\\DIR\\T.ZIP"}, 14},
      {{"-u", "Q:\\T.ZIP"}, 14},
  };
  for (const Case& c : cases) {
    Board board;
    writeFile(board.c + "/BBS/BBS.DAT", "data");
    RunResult r = pkzip(board, c.args, board.c + "/BBS");
    EXPECT_EQ(c.exitCode, r.exitCode) << c.args[1] << "\n" << r.output;
    EXPECT_TRUE(folderNames(board.b).empty()) << c.args[1];
  }
}

TEST(Pkzip, AFileThatCannotBeOpenedGives18AndTheOthersGoIn) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/OPEN.DAT", "open");
  writeFile(bbs + "/LOCKED.DAT", "locked");
  chmod((bbs + "/LOCKED.DAT").c_str(), 0);
  // Root reads every file, so the run is made as nobody then.
  std::vector<std::string> args = {"-u", "-b", "B:\\T.ZIP"};
  RunOptions o = pkzipOptions(board.drives, {}, bbs);
  if (geteuid() == 0) {
    // The other user has to pass through the board's root folder to reach the files, and has to
    // create the archive in the backup folder.
    chmod(board.dir.root.c_str(), 0755);
    chmod(board.b.c_str(), 0777);
    o.program = "/usr/bin/setpriv";
    // setpriv becomes the program, so its own options and the path of pkzip go in front of the
    // pkzip arguments.
    args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", binPath("pkzip")});
  }
  o.args = args;
  RunResult r = runProgram(o);
  // The code reports the file left out, yet the archive is still completed: the checks below want
  // OPEN.DAT in it and the archive whole.
  EXPECT_EQ(18, r.exitCode) << r.output << r.errors;
  EXPECT_TRUE(contains(r.output, "LOCKED.DAT")) << r.output;
  EXPECT_EQ((Names{"OPEN.DAT"}), zipMembers(board.b + "/T.ZIP"));
  EXPECT_TRUE(zipTestsClean(board.b + "/T.ZIP"));
}
