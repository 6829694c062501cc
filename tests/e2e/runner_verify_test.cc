// kestrel --verify and --restore over the archives a real run made, over
// generations made by hand in the shape a run leaves them (HISTORY/NAME with
// the archives and a MANIFEST), and over archives crafted to lead a restore
// out of its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "runner_board.h"
#include "zip_write.h"

namespace {

namespace fs = std::filesystem;

RunResult lookBack(const Board& board, std::vector<std::string> args, std::vector<std::string> env = {}) {
  RunOptions o = board.options();
  o.args = std::move(args);
  o.env = std::move(env);
  return board.runAsIs(o);
}

// A board whose USERS.DAT is large enough to be deflated, backed up once.
struct BackedUpBoard : Board {
  BackedUpBoard() {
    addAreas();
    std::string users;
    for (int i = 0; i < 4000; ++i) users += "USER " + std::to_string(i * 7919 % 1000) + " OF THE BOARD\r\n";
    writeFile(c("BBS/USERS.DAT"), users);
    RunResult r = run();
    EXPECT_EQ(0, r.exitCode) << r.errors;
  }
};

// Where the data of the entry `name` starts in the archive's bytes.
std::size_t dataOffsetOf(const std::string& zip, const std::string& name) {
  for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
    auto le16 = [&](std::size_t i) { return std::size_t(std::uint8_t(zip[i])) | std::size_t(std::uint8_t(zip[i + 1])) << 8; };
    std::size_t nameLength = le16(at + 26), extraLength = le16(at + 28);
    if (zip.compare(at + 30, nameLength, name) == 0) return at + 30 + nameLength + extraLength;
  }
  return std::string::npos;
}

// Flips one byte in the middle of the entry's data: what a failing disk does.
std::size_t flipByteOf(const std::string& hostZip, const std::string& name) {
  std::string zip = readFile(hostZip);
  std::size_t at = dataOffsetOf(zip, name);
  EXPECT_NE(std::string::npos, at) << name;
  at += 40;
  zip[at] = char(zip[at] ^ 0x10);
  writeFile(hostZip, zip);
  return at;
}

// A generation in the shape a run leaves one: the archives, the log, a
// manifest. Its archives are copies, so damage to one stays in it.
std::string makeGeneration(const Board& board, const std::string& name) {
  std::string dir = board.b("HISTORY/" + name);
  makeDirs(dir);
  for (const char* zip : {"BBSFILES.ZIP", "GFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"})
    fs::copy_file(board.b(zip), dir + "/" + zip, fs::copy_options::overwrite_existing);
  writeFile(dir + "/MANIFEST", "start 2027-01-04 02:00:00\r\nexit 0\r\n");
  return dir;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(RunnerVerify, FindsAnEntryThatUpdatesKeepAsItIs) {
  BackedUpBoard board;
  RunResult clean = lookBack(board, {"--verify"});
  EXPECT_EQ(0, clean.exitCode) << clean.errors;
  EXPECT_TRUE(has(clean.output, "4 archives, 23 entries")) << clean.output;
  EXPECT_TRUE(has(clean.output, "all good")) << clean.output;
  EXPECT_EQ("", clean.errors);
  // On a pipe (cron mail, a log) no progress line: nothing but the lines.
  EXPECT_EQ(std::string::npos, clean.output.find_first_of("\r\x1b")) << clean.output;

  std::size_t flipped = flipByteOf(board.b("BBSFILES.ZIP"), "USERS.DAT");
  std::size_t before = dataOffsetOf(readFile(board.b("BBSFILES.ZIP")), "USERS.DAT");
  // The next night's update copies the entry it keeps without reading it
  // (other entries may move it: Kestrel.Cfg is written again for the run).
  RunResult night = board.run();
  EXPECT_EQ(0, night.exitCode) << night.errors;
  std::size_t at = flipped - before + dataOffsetOf(readFile(board.b("BBSFILES.ZIP")), "USERS.DAT");
  for (const char* threads : {"1", "3", "16"}) {
    SCOPED_TRACE(threads);
    RunResult r = lookBack(board, {"--verify"}, {std::string("KESTREL_THREADS=") + threads});
    EXPECT_EQ(2, r.exitCode) << r.output << r.errors;
    EXPECT_TRUE(has(r.output, "B:\\BBSFILES.ZIP: 8 entries") && has(r.output, "DAMAGED: 1 entry")) << r.output;
    EXPECT_TRUE(has(r.output, "B:\\GFILES.ZIP: 6 entries") && has(r.output, "good")) << r.output;
    // The archive by its host path, the entry, the offset where it shows.
    EXPECT_TRUE(has(r.errors, "kestrel: " + board.b("BBSFILES.ZIP") + ": entry USERS.DAT damaged: ")) << r.errors;
    std::size_t offset = r.errors.find(" at offset ");
    ASSERT_NE(std::string::npos, offset) << r.errors;
    // Inflate sees a flipped byte a little after it, or at the end as a CRC
    // that differs: at the entry's data then.
    std::size_t said = std::stoul(r.errors.substr(offset + 11));
    EXPECT_GE(said, at - 40) << r.errors;
    EXPECT_LE(said, at + 1024) << r.errors;
  }
}

TEST(RunnerVerify, ChecksAGenerationOrAll) {
  BackedUpBoard board;
  std::string generation = makeGeneration(board, "20270104.001");
  makeGeneration(board, "20270105.001");
  // A folder without a manifest is no generation: a half-made one looks so.
  makeDirs(board.b("HISTORY/.kestrel-new-abc123"));
  makeDirs(board.b("HISTORY/20270106.001"));
  flipByteOf(generation + "/BBSFILES.ZIP", "USERS.DAT");
  // Linked as a run links them: one file under two names is read once.
  std::string linked = board.b("HISTORY/20270103.001");
  makeDirs(linked);
  for (const char* zip : {"BBSFILES.ZIP", "GFILES.ZIP"})
    ASSERT_EQ(0, link(board.b(zip).c_str(), (linked + "/" + zip).c_str()));
  ASSERT_EQ(0, link((generation + "/BBSFILES.ZIP").c_str(), (linked + "/OLD.ZIP").c_str()));
  writeFile(linked + "/MANIFEST", "exit 0\r\n");

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* output;
    std::string errors;
  } cases[] = {
      {{"--verify", "current"}, 0, "4 archives, 23 entries", ""},
      {{"--verify", "20270105.001"}, 0, "B:\\HISTORY\\20270105.001\\BBSFILES.ZIP: 8 entries", ""},
      {{"--verify", "20270104.001"}, 2, "1 archive damaged (1 entry)", "20270104.001/BBSFILES.ZIP: entry USERS.DAT damaged"},
      {{"--verify", "all"}, 2, "15 archives, 69 entries", "20270103.001/OLD.ZIP: entry USERS.DAT damaged"},
      {{"--verify", "all"}, 2, "B:\\HISTORY\\20270103.001\\GFILES.ZIP: the same file as B:\\GFILES.ZIP, good",
       "20270104.001/BBSFILES.ZIP: damaged: the same file as " + generation.substr(0, generation.size() - 12) +
           "20270103.001/OLD.ZIP"},
      {{"--verify", "20270103.001"}, 2, "B:\\HISTORY\\20270103.001\\OLD.ZIP: 8 entries, ", "OLD.ZIP: entry USERS.DAT damaged"},
      {{"--verify", "20270106.001"}, 3, "", "kestrel: no generation 20270106.001 in B:\\HISTORY ("},
      {{"--verify", "../.."}, 3, "", "kestrel: no generation ../.. in B:\\HISTORY"},
      {{"--verify", "current", "all"}, 3, "", "--verify takes one generation"},
      {{"--verify", "--check"}, 3, "", "--check, --verify, --restore, --find and --history go one at a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = lookBack(board, c.args);
    EXPECT_EQ(c.code, r.exitCode) << r.output << r.errors;
    EXPECT_TRUE(has(r.output, c.output)) << r.output;
    EXPECT_TRUE(c.code == 0 ? r.errors.empty() : has(r.errors, c.errors)) << r.errors;
  }
  // Nothing but what was there: no lock, no log line, no file.
  EXPECT_FALSE(fileExists(board.b("HISTORY/.kestrel-run.lock")));
}

TEST(RunnerVerify, ADamagedStructureIsNamedAndItsEntriesLeftAlone) {
  BackedUpBoard board;
  std::string zip = readFile(board.b("GFILES.ZIP"));
  writeFile(board.b("GFILES.ZIP"), zip.substr(0, zip.size() - 10));
  RunResult r = lookBack(board, {"--verify"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_TRUE(has(r.output, "B:\\GFILES.ZIP: DAMAGED: ")) << r.output;
  EXPECT_TRUE(has(r.errors, board.b("GFILES.ZIP") + ": damaged: ")) << r.errors;
  EXPECT_TRUE(has(r.errors, "; its entries were not checked")) << r.errors;
}

TEST(RunnerVerify, OnATerminalProgressIsOneLineUpdatedInPlace) {
  BackedUpBoard board;
  RunOptions o = board.options();
  o.args = {"--verify"};
  o.inTerminal = true;
  RunResult r = board.runAsIs(o);
  EXPECT_EQ(0, r.exitCode) << r.output;
  // Drawn over itself with a carriage return, and cleared before the report.
  std::size_t progress = r.output.find("\r\x1b[K0 of 0 MB (0 %) B:\\BBSFILES.ZIP");
  EXPECT_NE(std::string::npos, progress) << r.output;
  EXPECT_LT(progress, r.output.find("\r\x1b[Kkestrel --verify current")) << r.output;
  EXPECT_TRUE(has(r.output, "all good")) << r.output;
}

TEST(RunnerVerify, AnArchiveItCannotReadIsNoGoodArchive) {
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  BackedUpBoard board;
  openToUnprivileged(board.tmp, board.c(""), false);
  openToUnprivileged(board.tmp, board.b(""), false);
  for (const char* zip : {"BBSFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"}) ASSERT_EQ(0, chmod(board.b(zip).c_str(), 0644));
  ASSERT_EQ(0, chmod(board.b("GFILES.ZIP").c_str(), 0600));
  RunOptions o = board.options();
  o.args = {"--verify"};
  o.asUnprivileged = true;
  RunResult r = board.runAsIs(o);
  EXPECT_EQ(2, r.exitCode) << r.output << r.errors;
  EXPECT_TRUE(has(r.output, "B:\\GFILES.ZIP: cannot be read")) << r.output;
  EXPECT_TRUE(has(r.errors, "kestrel: " + board.b("GFILES.ZIP") + ": cannot be read: ")) << r.errors;
  EXPECT_TRUE(has(r.output, "B:\\BBSFILES.ZIP: 8 entries")) << r.output;
}

TEST(RunnerVerify, AgainstTheBoardListsWhatChangedAndWhatIsMissing) {
  BackedUpBoard board;
  writeFile(board.c("BBS/USERS.DAT"), "one user left\r\n");
  fs::remove(board.c("BBS/ORB.OVL"));
  writeFile(board.c("BBS/NODES.DAT"), "a new file the run takes\r\n");
  // Same size and time, other bytes: what an update cannot see.
  auto kept = fs::last_write_time(board.c("BBS/ORB.CFG"));
  std::string cfg = readFile(board.c("BBS/ORB.CFG"));
  cfg[0] = 'D';
  writeFile(board.c("BBS/ORB.CFG"), cfg);
  fs::last_write_time(board.c("BBS/ORB.CFG"), kept);

  RunResult r = lookBack(board, {"--verify", "--against-board"});
  EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
  for (const std::string& line : std::vector<std::string>{
           "all good\nagainst the board:\n",
        "  changed since the last run: C:\\BBS\\USERS.DAT (" + board.c("BBS/USERS.DAT") + "), 15 bytes, archived ",
        "  gone from the board: C:\\BBS\\ORB.OVL (in B:\\BBSFILES.ZIP)\n",
        "  differs from its entry though size and time agree: C:\\BBS\\ORB.CFG (" + board.c("BBS/ORB.CFG") + ")\n",
        "  not in the archives: C:\\BBS\\NODES.DAT (" + board.c("BBS/NODES.DAT") + "); tonight's run takes it\n",
           "  20 entries agree with the board file it came from\n"})
    EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
  // *.BAK files are erased before a run archives: they are no missing file.
  EXPECT_FALSE(has(r.output, "USERS.BAK")) << r.output;

  RunResult old = lookBack(board, {"--verify", "all", "--against-board"});
  EXPECT_EQ(3, old.exitCode);
  EXPECT_TRUE(has(old.errors, "kestrel: --against-board compares the current archives only, not all")) << old.errors;
  RunResult alone = lookBack(board, {"--against-board"});
  EXPECT_EQ(3, alone.exitCode);
  EXPECT_TRUE(has(alone.errors, "kestrel: --against-board goes with --verify only")) << alone.errors;
}

TEST(RunnerVerify, TakesEveryArchiveOfTheRunsPlan) {
  Board board;
  board.addAreas();
  board.config[9] = "Y";  // user entries on
  board.writeConfig("MINE.ZIP\r\nC:\\BBS\\MSGS\\*.IDX\r\n");
  RunResult run = board.runAsIs();
  ASSERT_EQ(0, run.exitCode) << run.errors;
  // The DIR files' archive, named from the backup directory.
  fs::copy_file(board.b("GFILES.ZIP"), board.b("orb-dirs.zip"));
  // Not of the plan: left alone.
  fs::copy_file(board.b("GFILES.ZIP"), board.b("OTHER.ZIP"));
  RunResult r = lookBack(board, {"--verify"});
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_TRUE(has(r.output, "  B:\\MINE.ZIP: 1 entry, ")) << r.output;
  EXPECT_TRUE(has(r.output, "  B:\\orb-dirs.zip: 6 entries, ")) << r.output;
  EXPECT_TRUE(has(r.output, "6 archives, 30 entries")) << r.output;
  EXPECT_FALSE(has(r.output, "OTHER.ZIP")) << r.output;
}

namespace {

// A damaged entry whose board file is unchanged since it was written is
// taken again from it; one whose board file changed is left for the next
// run, and --repair then ends with 2 as the damage stays.
TEST(RunnerVerify, RepairTakesADamagedEntryAgainFromItsUnchangedBoardFile) {
  struct RepairCase {
    const char* name;
    bool isBoardFileChanged;
    int repairCode;
    std::string said;  // on standard error with the damage
  };
  const RepairCase cases[] = {
      {"board file unchanged", false, 0, "; kestrel --verify --repair takes it again from C:\\BBS\\USERS.DAT ("},
      {"board file changed since", true, 2, "; no repair: its board file C:\\BBS\\USERS.DAT ("},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    BackedUpBoard board;
    flipByteOf(board.b("BBSFILES.ZIP"), "USERS.DAT");
    if (c.isBoardFileChanged) {
      writeFile(board.c("BBS/USERS.DAT"), "the users of tonight\r\n");
      std::filesystem::last_write_time(board.c("BBS/USERS.DAT"),
                                       std::filesystem::last_write_time(board.c("BBS/USERS.DAT")) + std::chrono::seconds(10));
    }
    RunResult found = lookBack(board, {"--verify"});
    EXPECT_EQ(2, found.exitCode) << found.errors;
    EXPECT_TRUE(has(found.errors, c.said)) << found.errors;
    std::string before = readFile(board.b("BBSFILES.ZIP"));
    RunResult repaired = lookBack(board, {"--verify", "--repair"});
    EXPECT_EQ(c.repairCode, repaired.exitCode) << repaired.output << repaired.errors;
    RunResult after = lookBack(board, {"--verify"});
    if (c.repairCode == 0) {
      EXPECT_TRUE(has(repaired.output, "repaired: USERS.DAT of B:\\BBSFILES.ZIP from C:\\BBS\\USERS.DAT (")) << repaired.output;
      EXPECT_TRUE(has(repaired.output, "1 of 1 damaged entry repaired: all good")) << repaired.output;
      EXPECT_EQ(0, after.exitCode) << after.errors;
      EXPECT_EQ(0, std::system(("unzip -tq " + board.b("BBSFILES.ZIP") + " >/dev/null").c_str()));
    } else {
      // Nothing is written where no repair can be made.
      EXPECT_EQ(before, readFile(board.b("BBSFILES.ZIP")));
      EXPECT_EQ(2, after.exitCode);
    }
  }
  BackedUpBoard board;
  RunResult notNow = lookBack(board, {"--repair"});
  EXPECT_EQ(3, notNow.exitCode);
  EXPECT_TRUE(has(notNow.errors, "--repair goes with --verify only")) << notNow.errors;
  RunResult kept = lookBack(board, {"--verify", "all", "--repair"});
  EXPECT_EQ(3, kept.exitCode);
  EXPECT_TRUE(has(kept.errors, "--repair mends the current archives only")) << kept.errors;
}

}  // namespace
