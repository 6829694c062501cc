// kestrel --restore: files back from the current archives and from a
// generation, into a new folder or over the board itself; a file in the way
// stops it before anything is written; and no name an archive holds, nor a
// link in the folder, ever leads a write outside that folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include "runner_board.h"
#include "zip_write.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test starts from a board that has been backed up once, so current archives exist before the
// first restore. A failed run is recorded by EXPECT but does not stop the test body.
struct RestoreBoard : Board {
  RestoreBoard() {
    addAreas();
    RunResult r = run();
    EXPECT_EQ(0, r.exitCode) << r.errors;
  }
  // The arguments land straight after --restore, so callers give the generation first, then the
  // patterns, then --to and the other options.
  RunResult restore(std::vector<std::string> args) const {
    RunOptions o = options();
    o.args = {"--restore"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return runAsIs(o);
  }
  // With no argument the path keeps its trailing slash, and the messages checked below are
  // expected to show the folder in exactly that form.
  std::string to(const std::string& rel = "") const { return tmp.path("restored/" + rel); }
};

// The low byte comes first and bits above 16 are dropped: 0x444B gives the bytes 4B 44.
std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }

// An archive of stored entries, each with its name, its folder field when
// `folder` is not empty, and its data, written field by field.
struct Crafted {
  std::string name, folder, data;
  // It is appended as it stands, so it must already carry its own id and size.
  std::string extra = "";          // more extra fields
  std::uint32_t mode = 0100644;
};
// The archive is built in two passes: local headers with their data, then the central directory
// from the same entries, which by then hold their CRC, sizes and offsets. Names and folders go in
// unchecked, so a test can store paths that no ordinary backup would.
std::string craftArchive(const std::vector<Crafted>& entries) {
  std::string out;
  std::vector<ZipEntry> written;
  for (const Crafted& c : entries) {
    ZipEntry e;
    e.fileName = c.name;
    e.versionMadeBy = zipMadeByUnix;
    e.dosTime = 0x58210000;
    // The CRC is computed from the real data, so crafted entries pass the data check and are
    // judged by their names and fields alone.
    e.crc32 = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data.data()), uInt(c.data.size())));
    e.compressedSize = e.uncompressedSize = c.data.size();
    e.externalAttributes = zipExternalAttributes(c.mode);
    // The field is an id, the length and the folder without a terminator: C:\BBS gives 4B 44 06 00
    // and then its six characters.
    if (!c.folder.empty()) e.extraField = le16(0x444B) + le16(unsigned(c.folder.size())) + c.folder;
    e.extraField += c.extra;
    // The offset must be taken before the header is appended; the first entry gets 0.
    e.localHeaderOffset = out.size();
    appendLocalHeader(out, e, false);
    out += c.data;
    written.push_back(e);
  }
  // This must be read before the central headers are added, because it is both the directory's
  // offset and the base from which its size is worked out.
  std::uint64_t directoryAt = out.size();
  for (const ZipEntry& e : written) appendCentralHeader(out, e);
  appendEndRecords(out, written.size(), directoryAt, out.size() - directoryAt);
  return out;
}

// Every file below `hostDir`, relative, sorted.
std::vector<std::string> filesBelow(const std::string& hostDir) {
  std::vector<std::string> files;
  // The directory iterator would throw on a missing folder. An empty list lets a restore that
  // created nothing compare equal to {}.
  if (!fs::exists(hostDir)) return files;
  // The iterator does not descend into linked directories, and is_directory() looks through a
  // link, so a link to a directory is neither entered nor listed.
  for (const auto& e : fs::recursive_directory_iterator(hostDir))
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), hostDir).string());
  // Directory order is unspecified, and the callers compare against lists in sorted order.
  std::sort(files.begin(), files.end());
  return files;
}

// A file that cannot be read by stat gives -1, so when just one of a compared pair is missing, the
// difference is far beyond the two seconds allowed.
long long mtimeOf(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 ? (long long)st.st_mtime : -1;
}

}  // namespace

TEST(RunnerRestore, PatternsChooseEntriesByTheirDosPath) {
  RestoreBoard board;
  struct Case {
    // A bare name matches in whatever folder it lies, GFILES\*.DAT matches the end of a path, a
    // leading backslash ties the pattern to the root, and a drive letter must agree as well.
    std::vector<std::string> patterns;
    std::vector<std::string> files;
  } cases[] = {
      {{"USERS.DAT"}, {"BBS/USERS.DAT"}},
      {{"C:\\BBS\\USERS.DAT"}, {"BBS/USERS.DAT"}},
      {{"\\BBS\\ORB.*"}, {"BBS/ORB.BAT", "BBS/ORB.CFG", "BBS/ORB.EXE", "BBS/ORB.OVL"}},
      {{"GFILES\\*.DAT", "MSGS\\*.IDX"}, {"BBS/GFILES/BOARDS.DAT", "BBS/MSGS/GENERAL.IDX"}},
      {{"C:\\BBS\\*.LOG"}, {}},  // SYSOP.LOG lies a folder deeper
      {{"D:\\BBS\\USERS.DAT"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    // The folder is emptied for each case, or files of the previous pattern would count as
    // restored by this one and also stand in the way.
    fs::remove_all(board.to());
    std::vector<std::string> args = {"current"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    args.insert(args.end(), {"--to", board.to()});
    RunResult r = board.restore(args);
    // A restore whose patterns match nothing ends with 1, not 0.
    EXPECT_EQ(c.files.empty() ? 1 : 0, r.exitCode) << r.output << r.errors;
    EXPECT_EQ(c.files, filesBelow(board.to())) << r.output << r.errors;
    for (const std::string& f : c.files) {
      EXPECT_EQ(readFile(board.c(f)), readFile(board.to(f))) << f;
      // The DOS time holds even seconds only.
      EXPECT_LE(std::abs(mtimeOf(board.c(f)) - mtimeOf(board.to(f))), 2) << f;
    }
    if (c.files.empty()) {
      EXPECT_TRUE(has(r.errors, "kestrel: no entry of current matches ")) << r.errors;
    }
  }
}

TEST(RunnerRestore, AGenerationGivesBackTheNightItKept) {
  RestoreBoard board;
  std::string generation = board.b("HISTORY/20270104.001");
  makeDirs(generation);
  // A hard link shares its data with the current archive. The generation can therefore keep the
  // first night only if the next run puts a new file in place instead of writing into the old one.
  for (const char* zip : {"BBSFILES.ZIP", "GFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"})
    ASSERT_EQ(0, link(board.b(zip).c_str(), (generation + "/" + zip).c_str()));
  writeFile(generation + "/MANIFEST", "exit 0\r\n");
  std::string firstNight = readFile(board.c("BBS/USERS.DAT"));
  writeFile(board.c("BBS/USERS.DAT"), "garbage a door program wrote\r\n");
  // Ten seconds is well beyond the two-second step of a DOS time, so the changed file's stamp
  // cannot round to the one it had.
  fs::last_write_time(board.c("BBS/USERS.DAT"), fs::last_write_time(board.c("BBS/USERS.DAT")) + std::chrono::seconds(10));
  RunResult night = board.run();
  ASSERT_EQ(0, night.exitCode) << night.errors;

  RunResult r = board.restore({"20270104.001", "USERS.DAT", "--to", board.to()});
  EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
  EXPECT_EQ(firstNight, readFile(board.to("BBS/USERS.DAT")));
  EXPECT_TRUE(has(r.output, "restored C:\\BBS\\USERS.DAT to " + board.to("BBS/USERS.DAT"))) << r.output;
  // A folder of its own is used because USERS.DAT from the generation already lies in the first
  // one and would stop this restore with 4.
  RunResult now = board.restore({"current", "USERS.DAT", "--to", board.to("now")});
  EXPECT_EQ(0, now.exitCode) << now.errors;
  EXPECT_EQ("garbage a door program wrote\r\n", readFile(board.to("now/BBS/USERS.DAT")));
  RunResult none = board.restore({"20270101.001", "USERS.DAT", "--to", board.to("none")});
  EXPECT_EQ(3, none.exitCode);
  EXPECT_TRUE(has(none.errors, "kestrel: no generation 20270101.001 in B:\\HISTORY")) << none.errors;
}

TEST(RunnerRestore, AFileInTheWayStopsItUnlessReplaced) {
  RestoreBoard board;
  RunResult first = board.restore({"current", "ORB.*", "--to", board.to()});
  ASSERT_EQ(0, first.exitCode) << first.errors;
  // After these two steps one target is edited, one is missing and two are untouched, so a restore
  // that worked file by file would bring back ORB.BAT before or after failing on ORB.CFG.
  writeFile(board.to("BBS/ORB.CFG"), "the operator's own edit\r\n");
  fs::remove(board.to("BBS/ORB.BAT"));

  RunResult again = board.restore({"current", "ORB.*", "--to", board.to()});
  EXPECT_EQ(4, again.exitCode);
  EXPECT_TRUE(has(again.errors, board.to("BBS/ORB.CFG") + ": in the way of C:\\BBS\\ORB.CFG: a file is there; --replace replaces it")) << again.errors;
  EXPECT_TRUE(has(again.errors, "nothing restored: no file was replaced")) << again.errors;
  // Nothing at all was written, not even the file that was not in the way.
  EXPECT_EQ("the operator's own edit\r\n", readFile(board.to("BBS/ORB.CFG")));
  EXPECT_FALSE(fileExists(board.to("BBS/ORB.BAT")));

  RunResult dry = board.restore({"current", "ORB.*", "--to", board.to(), "--replace", "--dry-run"});
  EXPECT_EQ(0, dry.exitCode) << dry.errors;
  // The 17 bytes are not the size of the file in the way: the operator's edit is 25 bytes long
  // with its CR LF.
  EXPECT_TRUE(has(dry.output, "would restore C:\\BBS\\ORB.CFG from B:\\BBSFILES.ZIP to " + board.to("BBS/ORB.CFG") +
                                  " (17 bytes, replacing the file there)")) << dry.output;
  // The count takes in the missing ORB.BAT as well as the three files that would be replaced.
  EXPECT_TRUE(has(dry.output, "4 files would be restored into " + board.to() + "; nothing written (--dry-run)")) << dry.output;
  EXPECT_EQ("the operator's own edit\r\n", readFile(board.to("BBS/ORB.CFG")));
  EXPECT_FALSE(fileExists(board.to("BBS/ORB.BAT")));

  RunResult replaced = board.restore({"current", "ORB.*", "--to", board.to(), "--replace"});
  EXPECT_EQ(0, replaced.exitCode) << replaced.errors;
  EXPECT_EQ(readFile(board.c("BBS/ORB.CFG")), readFile(board.to("BBS/ORB.CFG")));
  EXPECT_EQ(readFile(board.c("BBS/ORB.BAT")), readFile(board.to("BBS/ORB.BAT")));
  // No temporary file is left beside them.
  EXPECT_EQ(4u, filesBelow(board.to()).size());
}

TEST(RunnerRestore, ADryRunWritesNothing) {
  RestoreBoard board;
  RunResult r = board.restore({"current", "*.DAT", "--to", board.to(), "--dry-run"});
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_TRUE(has(r.output, "would restore C:\\BBS\\USERS.DAT from B:\\BBSFILES.ZIP to " + board.to("BBS/USERS.DAT"))) << r.output;
  // The folder itself is looked for, not just files in it, so even creating an empty target would
  // fail here.
  EXPECT_FALSE(fs::exists(board.to()));
}

TEST(RunnerRestore, InPlaceOverTheBoardWithReplace) {
  RestoreBoard board;
  std::string good = readFile(board.c("BBS/GFILES/BOARDS.DAT"));
  writeFile(board.c("BBS/GFILES/BOARDS.DAT"), "damaged\r\n");
  // Restored into the board's own drive folder: files go back where they were.
  RunResult refused = board.restore({"current", "C:\\BBS\\GFILES\\BOARDS.DAT", "--to", board.c()});
  EXPECT_EQ(4, refused.exitCode);
  EXPECT_EQ("damaged\r\n", readFile(board.c("BBS/GFILES/BOARDS.DAT")));
  // The drive letter is dropped and the rest of the path is laid below the --to folder, so
  // C:\BBS\GFILES\BOARDS.DAT lands on the very file it was saved from.
  RunResult r = board.restore({"current", "C:\\BBS\\GFILES\\BOARDS.DAT", "--to", board.c(), "--replace"});
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_EQ(good, readFile(board.c("BBS/GFILES/BOARDS.DAT")));
}

TEST(RunnerRestore, NothingIsWrittenOutsideTheFolder) {
  RestoreBoard board;
  // With the other archives gone, the crafted one is the sole source, and the exact list of
  // restored files below can be short.
  for (const char* zip : {"GFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"}) fs::remove(board.b(zip));
  writeFile(board.b("BBSFILES.ZIP"), craftArchive({
      {"..\\..\\ETC\\PASSWD", "", "climbed by backslashes"},
      {"../../ETC/SHADOW", "", "climbed by slashes"},
      {"/ETC/ABSOLUTE", "", "an absolute name"},
      {"HOSTS", "C:\\..\\..\\ETC", "climbed by the folder field"},
      {"ESC\x1b[2J.DAT", "C:\\BBS", "a control byte"},
      {"DRIVE.DAT", "C:\\BBS\\D:", "a drive inside"},
      {"..", "C:\\BBS", "dot dot itself"},
      {"GOOD.DAT", "C:\\BBS", "a plain entry"},
      // A name with a path in it and a folder field: the folder says where.
      {"../../../OUT.DAT", "C:\\BBS", "the name's path is not used"},
  }));
  RunResult r = board.restore({"current", "*", "*.*", "--to", board.to()});
  // Refused entries turn the exit code into 2, yet the acceptable ones are still written.
  EXPECT_EQ(2, r.exitCode) << r.output << r.errors;
  EXPECT_EQ((std::vector<std::string>{"BBS/GOOD.DAT", "BBS/OUT.DAT"}), filesBelow(board.to())) << r.errors;
  // Nothing came into being anywhere else in the test's folder.
  for (const std::string& f : filesBelow(board.tmp.root))
    EXPECT_TRUE(f.rfind("c/", 0) == 0 || f.rfind("b/", 0) == 0 || f.rfind("restored/", 0) == 0) << f;
  // This is where the first entry would land if its path were followed:
  // restored/BBS/../../ETC/PASSWD resolves to ETC/PASSWD beside the restored folder.
  EXPECT_FALSE(fileExists(board.tmp.path("ETC/PASSWD")));
  // An entry without a folder field is placed below C:\BBS, as the first message shows. The escape
  // byte is printed as ^[, so a hostile name cannot drive the operator's terminal.
  for (const char* said : {"entry ..\\..\\ETC\\PASSWD is not restored: its path C:\\BBS\\..\\..\\ETC\\PASSWD",
                           "entry ../../ETC/SHADOW is not restored", "entry /ETC/ABSOLUTE is not restored",
                           "entry HOSTS is not restored", "entry ESC^[[2J.DAT is not restored",
                           "entry DRIVE.DAT is not restored"})
    EXPECT_TRUE(has(r.errors, said)) << said << "\n" << r.errors;
}

TEST(RunnerRestore, ALinkInTheFolderIsNeverFollowed) {
  RestoreBoard board;
  std::string outside = board.tmp.path("outside");
  makeDirs(outside);
  makeDirs(board.to());
  // Here a directory on the way to the target is a link, so every path below BBS would lead
  // outside.
  ASSERT_EQ(0, symlink(outside.c_str(), board.to("BBS").c_str()));
  makeDirs(board.to("x/BBS/GFILES"));
  // Here the last part of the path is the link. Its target does not exist, so opening it for
  // writing would create a file outside.
  ASSERT_EQ(0, symlink((outside + "/BOARDS.DAT").c_str(), board.to("x/BBS/GFILES/BOARDS.DAT").c_str()));
  struct Case {
    std::string to, pattern, inTheWay;
  } cases[] = {
      {board.to(), "USERS.DAT", board.to("BBS")},
      {board.to("x"), "BOARDS.DAT", board.to("x/BBS/GFILES/BOARDS.DAT")},
  };
  // Both links are tried with and without --replace, since that option covers files in the way but
  // must not extend to links.
  for (const Case& c : cases)
    for (bool replace : {false, true}) {
      SCOPED_TRACE(c.pattern + (replace ? " --replace" : ""));
      std::vector<std::string> args = {"current", c.pattern, "--to", c.to};
      if (replace) args.push_back("--replace");
      RunResult r = board.restore(args);
      EXPECT_EQ(4, r.exitCode) << r.output << r.errors;
      EXPECT_TRUE(has(r.errors, "a symbolic link is there (" + c.inTheWay + "), which a restore never follows")) << r.errors;
      EXPECT_TRUE(filesBelow(outside).empty());
    }
}

TEST(RunnerRestore, AnEntryThatFailsItsCheckIsNotWritten) {
  RestoreBoard board;
  std::string zip = readFile(board.b("BBSFILES.ZIP"));
  // The text can be found in the archive only because this entry's data is stored uncompressed.
  std::size_t at = zip.find("data of USERS.DAT");
  ASSERT_NE(std::string::npos, at);
  // Changing one letter's case keeps the length, so all offsets and sizes still hold and the CRC
  // alone disagrees.
  zip[at] = 'D';
  writeFile(board.b("BBSFILES.ZIP"), zip);
  RunResult r = board.restore({"current", "USERS.DAT", "ORB.CFG", "--to", board.to()});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_TRUE(has(r.errors, board.b("BBSFILES.ZIP") + ": entry USERS.DAT damaged: CRC-32 of USERS.DAT is 0x")) << r.errors;
  EXPECT_TRUE(has(r.errors, board.to("BBS/USERS.DAT") + " not written")) << r.errors;
  // The others are written; no temporary file is left.
  EXPECT_EQ((std::vector<std::string>{"BBS/ORB.CFG"}), filesBelow(board.to()));
}

TEST(RunnerRestore, UsageMistakesAreRefused) {
  RestoreBoard board;
  struct Case {
    // These are whole command lines, including ones without --restore, so they bypass the
    // restore() helper. The first lacks --to and the second lacks a pattern.
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--restore", "current", "USERS.DAT"}, "--restore takes a generation"},
      {{"--restore", "current", "--to", "x"}, "--restore takes a generation"},
      {{"--restore", "current", "USERS.DAT", "--to"}, "kestrel: no value after the option --to"},
      {{"--to", "x"}, "kestrel: --to goes with --restore only"},
      {{"--replace", "--verify"}, "kestrel: --replace goes with --restore only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunOptions o = board.options();
    o.args = c.args;
    RunResult r = board.runAsIs(o);
    EXPECT_EQ(3, r.exitCode);
    EXPECT_TRUE(has(r.errors, c.says)) << r.errors;
  }
}

TEST(RunnerRestore, TheRecordedTimeAndModeComeBack) {
  RestoreBoard board;
  auto le32 = [](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  // An odd second before 1980, which the DOS stamp cannot hold.
  std::string exactTime = le16(0x5455) + le16(5) + std::string(1, '\x01') + le32(315532799);
  // The 11 bytes are a version, a size and four-byte user id, and a size and four-byte group id: 1
  // + 1 + 4 + 1 + 4.
  std::string owner = le16(0x7875) + le16(11) + std::string{1, 4} + le32(4321) + std::string{4} + le32(8765);
  for (const char* zip : {"GFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"}) fs::remove(board.b(zip));
  writeFile(board.b("BBSFILES.ZIP"), craftArchive({
      {"EXACT.DAT", "C:\\BBS", "exact", exactTime + owner, 0100640},
      {"DOSTIME.DAT", "C:\\BBS", "dos time", "", 0104755},
  }));
  RunResult r = board.restore({"current", "*.DAT", "--to", board.to()});
  ASSERT_EQ(0, r.exitCode) << r.errors;
  struct stat exact, dos;
  ASSERT_EQ(0, stat(board.to("BBS/EXACT.DAT").c_str(), &exact));
  ASSERT_EQ(0, stat(board.to("BBS/DOSTIME.DAT").c_str(), &dos));
  // 315532800 is the start of 1980 in UTC, so this is one second earlier. The entry also carries
  // the 2024 DOS stamp, which shows that the extra field wins over it.
  EXPECT_EQ(315532799, exact.st_mtime);
  EXPECT_EQ(0640u, exact.st_mode & 07777);
  // Giving a file to another owner needs root, so the ids are checked only when the test runs as
  // root.
  if (geteuid() == 0) {
    EXPECT_EQ(4321u, exact.st_uid);
    EXPECT_EQ(8765u, exact.st_gid);
  }
  // 0x58210000: 2024-01-01 00:00:00 local time. No set-id bit from an archive.
  struct tm local = {};
  // tm_year counts from 1900, so 124 is 2024; the month stays 0 for January, and -1 below lets
  // mktime work out daylight saving.
  local.tm_year = 124;
  local.tm_mday = 1;
  local.tm_isdst = -1;
  EXPECT_EQ(mktime(&local), dos.st_mtime);
  // The mask keeps the set-id and sticky bits in view: the stored 04755 must come back as 0755.
  EXPECT_EQ(0755u, dos.st_mode & 07777);
}

TEST(RunnerRestore, FromTheGenerationsRunsKeep) {
  RestoreBoard board;
  // The fixture has already made a run, so HISTORY is cleared to let the count of two below stand
  // for the runs made here.
  fs::remove_all(board.b("HISTORY"));
  RunOptions o = board.options();
  // Two runs stay under the limit of five, so neither generation is dropped.
  o.env = {"KESTREL_KEEP=last=5"};
  RunResult first = board.RunnerBoard::run(o);
  ASSERT_EQ(0, first.exitCode) << first.errors;
  std::string firstNight = readFile(board.c("BBS/USERS.DAT"));
  writeFile(board.c("BBS/USERS.DAT"), "the second night's users\r\n");
  fs::last_write_time(board.c("BBS/USERS.DAT"), fs::last_write_time(board.c("BBS/USERS.DAT")) + std::chrono::seconds(10));
  RunResult second = board.RunnerBoard::run(o);
  ASSERT_EQ(0, second.exitCode) << second.errors;
  std::vector<std::string> generations;
  for (const auto& e : fs::directory_iterator(board.b("HISTORY"))) generations.push_back(e.path().filename());
  // The names begin with the date and a padded number, so sorted order is age order and the first
  // one is the first night.
  std::sort(generations.begin(), generations.end());
  ASSERT_EQ(2u, generations.size());

  RunOptions verify = board.options();
  verify.args = {"--verify", "all"};
  RunResult all = board.runAsIs(verify);
  EXPECT_EQ(0, all.exitCode) << all.output << all.errors;
  EXPECT_TRUE(has(all.output, "\\HISTORY\\" + generations[0] + "\\BBSFILES.ZIP: 8 entries")) << all.output;
  RunResult r = board.restore({generations[0], "USERS.DAT", "--to", board.to()});
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_EQ(firstNight, readFile(board.to("BBS/USERS.DAT")));
}
