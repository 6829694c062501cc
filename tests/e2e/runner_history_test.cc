// History: each run's generation in B:\HISTORY, the rules applied to them,
// and the ways a disk, a clock or a hostile folder can get in the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "runner_board.h"

namespace {

// A board whose run names all six kinds of archive: the four areas, the
// user entries' archive and the DIR files' orb-dirs.zip.
struct HistoryBoard : Board {
  HistoryBoard() {
    addAreas();
    config[9] = std::string("Y");  // not from "Y": a false -Wrestrict of g++ 12
    writeFile(c("BBS/DIRS/GENERAL.DIR"), "GENERAL files\r\n");
    writeFile(c("BBS/GFILES/FBOARDS.DAT"), fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\"));
    writeFile(c("UTILS/LIST.COM"), "tool\r\n");
    // Written once: a Kestrel.Cfg written again between two nights would be
    // taken anew into its archive once a DOS time step has passed.
    writeConfig("USERS.ZIP\r\nC:\\UTILS\\*.*\r\n");
  }
  RunOptions keeping(const std::string& keep, std::vector<std::string> env = {}) const {
    RunOptions o = options();
    o.args = {"C:\\BBS\\GFILES"};
    o.env = env;
    o.env.push_back("KESTREL_KEEP=" + keep);
    o.env.push_back("TZ=UTC");
    return o;
  }
  RunResult run(const std::string& keep, std::vector<std::string> env = {}) const {
    return runAsIs(keeping(keep, env));
  }
  std::string history(const std::string& rel = "") const { return b("HISTORY/" + rel); }
};

const std::vector<std::string> archiveNames = {"ALT-TEXT.ZIP", "BBS-MSGS.ZIP", "BBSFILES.ZIP",
                                               "GFILES.ZIP",   "USERS.ZIP",    "orb-dirs.zip"};

// The value of "KEY: " in a manifest's lines.
std::string field(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& line : lines)
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return "";
}

std::vector<std::string> linesStarting(const std::vector<std::string>& lines, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) found.push_back(line);
  return found;
}

long long linkCount(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0 ? (long long)st.st_nlink : -1;
}

// A CRC-32 of the bytes, as the manifest writes it.
std::string centralDirectoryCrcOf(const std::string& archive) {
  return shellOutput("python3 -c 'import sys,zlib,zipfile\n"
                     "d=open(sys.argv[1],\"rb\").read()\n"
                     "e=d.rfind(b\"PK\\x05\\x06\")\n"
                     "size=int.from_bytes(d[e+12:e+16],\"little\"); at=int.from_bytes(d[e+16:e+20],\"little\")\n"
                     "print(\"%08X\" % (zlib.crc32(d[at:at+size]) & 0xffffffff), end=\"\")' " +
                     shellQuote(archive));
}

std::string faketimeProgram() { return shellOutput("command -v faketime 2>/dev/null | tr -d '\\n'"); }

// The run of `o` under a clock frozen at `stamp` ("2027-01-04 02:00:00").
RunResult runAt(RunOptions o, const std::string& stamp) {
  std::vector<std::string> args = {"-f", stamp, binPath("kestrel")};
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.program = faketimeProgram();
  o.args = args;
  // The clock that waits and timeouts go by is left alone.
  o.env.push_back("DONT_FAKE_MONOTONIC=1");
  // Files keep their own times: the archiver compares what it reads.
  o.env.push_back("NO_FAKE_STAT=1");
  // In the sanitizers' build, the preloaded clock comes before their run-time.
  o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return runProgram(o);
}

// The run of `o` in a mount namespace of its own, where `setup` (shell
// text, with $h the host folder HISTORY) runs first and `after` once it
// has ended (its code in $rc, the run's code unless `after` exits).
RunResult runWithMount(RunOptions o, const std::string& historyHost, const std::string& setup,
                       const std::string& after = "true") {
  std::string script = "h=${1%/}; shift; mkdir -p \"$h\" && " + setup + " || exit 124\n\"$@\"; rc=$?\n" + after +
                       "\nexit $rc\n";
  std::vector<std::string> args = {"-rm", "/bin/sh", "-c", script, "sh", historyHost, binPath("kestrel")};
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.program = "/usr/bin/unshare";
  o.args = args;
  return runProgram(o);
}

}  // namespace

TEST(RunnerHistory, TwoNightsMakeTwoGenerationsOfHardLinksWithManifestAndLog) {
  HistoryBoard board;
  RunResult first = board.run("last=5");
  ASSERT_EQ(0, first.exitCode) << first.errors;
  // The board file changes after the first night, so that one archive is
  // rebuilt and the first generation keeps its old version.
  writeFile(board.c("BBS/USERS.DAT"), "changed after the first night\r\n");
  setMtime(board.c("BBS/USERS.DAT"), std::time(nullptr) + 10);
  RunResult second = board.run("last=5");
  ASSERT_EQ(0, second.exitCode) << second.errors;
  EXPECT_EQ("", second.errors);

  std::vector<std::string> names = dirNames(board.history());
  ASSERT_EQ(2u, names.size()) << testing::PrintToString(names);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{8}\\.001"))) << names[0];
  EXPECT_EQ(names[0].substr(0, 9) + "002", names[1]);
  std::string version = shellOutput(shellQuote(binPath("kestrel")) + " --version");

  for (std::size_t night = 0; night < 2; ++night) {
    SCOPED_TRACE(names[night]);
    std::string dir = board.history(names[night]);
    std::vector<std::string> expected = archiveNames;
    expected.push_back("KESTR541.LOG");
    expected.push_back("MANIFEST");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, dirNames(dir));

    std::string manifest = readFile(dir + "/MANIFEST");
    std::vector<std::string> lines = crlfLines(manifest);
    EXPECT_EQ(std::string::npos, std::regex_replace(manifest, std::regex("\r\n"), "").find('\n')) << "CR LF ends";
    EXPECT_EQ("Kestrel generation", lines.at(0));
    EXPECT_EQ("kestrel " + field(lines, "version") + "\n", version);
    EXPECT_EQ(std::to_string(night + 1), field(lines, "sequence"));
    EXPECT_EQ("0", field(lines, "exit"));
    EXPECT_EQ("link", field(lines, "stored"));
    std::regex timeShape("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000");
    EXPECT_TRUE(std::regex_match(field(lines, "start"), timeShape)) << field(lines, "start");
    EXPECT_TRUE(std::regex_match(field(lines, "end"), timeShape)) << field(lines, "end");
    // The folder is named by the start date.
    std::string start = field(lines, "start");
    EXPECT_EQ(start.substr(0, 4) + start.substr(5, 2) + start.substr(8, 2), names[night].substr(0, 8));
    std::vector<std::string> archives = linesStarting(lines, "archive: ");
    ASSERT_EQ(6u, archives.size()) << manifest;
    for (const std::string& line : archives) {
      std::string name = line.substr(9, line.find(' ', 9) - 9);
      SCOPED_TRACE(name);
      std::string kept = dir + "/" + name;
      EXPECT_EQ("archive: " + name + " " + std::to_string(std::filesystem::file_size(kept)) + " " +
                    centralDirectoryCrcOf(kept),
                line);
      EXPECT_TRUE(zipTestsClean(kept));
    }
    EXPECT_EQ("log: KESTR541.LOG " + std::to_string(std::filesystem::file_size(dir + "/KESTR541.LOG")),
              field(lines, "log").empty() ? "" : "log: " + field(lines, "log"));
  }
  // Unchanged archives are one file under three names; the rebuilt one is
  // tonight's under two, and last night's version is the first
  // generation's alone. The log is a copy each night.
  std::string one = board.history(names[0]) + "/", two = board.history(names[1]) + "/";
  EXPECT_EQ(3, linkCount(board.b("GFILES.ZIP")));
  EXPECT_EQ(3, linkCount(board.b("USERS.ZIP")));
  EXPECT_EQ(3, linkCount(board.b("orb-dirs.zip")));
  EXPECT_EQ(2, linkCount(board.b("BBSFILES.ZIP")));
  EXPECT_EQ(1, linkCount(one + "BBSFILES.ZIP"));
  EXPECT_EQ(readFile(board.b("BBSFILES.ZIP")), readFile(two + "BBSFILES.ZIP"));
  EXPECT_NE(readFile(one + "BBSFILES.ZIP"), readFile(two + "BBSFILES.ZIP"));
  EXPECT_EQ("data of USERS.DAT\r\n", zipEntryBytes(one + "BBSFILES.ZIP", "USERS.DAT"));
  EXPECT_EQ(1, linkCount(two + "KESTR541.LOG"));
  EXPECT_EQ(readFile(board.b("KESTR541.LOG")), readFile(two + "KESTR541.LOG"));
  EXPECT_NE(std::string::npos, readFile(two + "KESTR541.LOG").find("Thank you for using"));
}

TEST(RunnerHistory, NoSettingMakesNoHistory) {
  HistoryBoard board;
  RunOptions o = board.keeping("");
  RunResult r = board.runAsIs(o);
  ASSERT_EQ(0, r.exitCode) << r.errors;
  EXPECT_FALSE(fileExists(board.history()));
  EXPECT_EQ(1, linkCount(board.b("GFILES.ZIP")));
}

TEST(RunnerHistory, MalformedSettingEndsWith3BeforeAnythingIsDone) {
  const char* cases[][2] = {
      {"daily", "KESTREL_KEEP=daily: \"daily\" has no \"=N\""},
      {"hourly=24", "KESTREL_KEEP=hourly=24: \"hourly\" is not a rule"},
      {"daily=0", "KESTREL_KEEP=daily=0: \"daily=0\" is not one: N must be a whole number from 1"},
      {"daily=7,,weekly=4", "an empty rule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    HistoryBoard board;
    RunResult r = board.run(c[0]);
    EXPECT_EQ(3, r.exitCode);
    EXPECT_NE(std::string::npos, r.errors.find("kestrel: ")) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find(c[1])) << r.errors;
    EXPECT_EQ(1u, crlfLines(std::regex_replace(r.errors, std::regex("\n"), "\r\n")).size()) << r.errors;
    EXPECT_EQ(std::vector<std::string>{}, dirNames(board.b(""))) << "nothing done";
    EXPECT_EQ(std::vector<std::string>{}, execTails(r));

    RunOptions check = board.keeping(c[0]);
    check.args.insert(check.args.begin(), "--check");
    RunResult checked = board.runAsIs(check);
    EXPECT_EQ(3, checked.exitCode) << checked.output;
    std::size_t problem = checked.output.find("\nproblem: KESTREL_KEEP=" + std::string(c[0]) + ": ");
    ASSERT_NE(std::string::npos, problem) << checked.output;
    std::string line = checked.output.substr(problem + 1, checked.output.find('\n', problem + 1) - problem - 1);
    EXPECT_NE(std::string::npos, line.find(c[1])) << line;
    EXPECT_NE(std::string::npos, line.find("; this ends a run with exit code 3")) << line;
  }
}

TEST(RunnerHistory, RulesRemoveOnlyGenerationsAndLeftoversAndKeepPinnedOnes) {
  HistoryBoard board;
  // What HISTORY holds that is not a generation of this program's, and a
  // pinned generation of long ago.
  makeDirs(board.history("NOTES"));
  writeFile(board.history("NOTES/README.TXT"), "the sysop's own\r\n");
  makeDirs(board.history("20200101.001"));  // named as one, but no manifest
  writeFile(board.history("20200101.001/BBS.ZIP"), "not ours\r\n");
  writeFile(board.history("20200102.001"), "a file named as one\r\n");
  makeDirs(board.history("20200103.001"));
  writeFile(board.history("20200103.001/MANIFEST"),
            "Kestrel generation\r\nsequence: 1\r\nstart: 2020-01-03 02:00:00 +0000\r\nexit: 0\r\n");
  writeFile(board.history("20200103.001/KEEP"), "");
  // What a run killed while making its generation left.
  makeDirs(board.history(".kestrel-new-AbC123"));
  writeFile(board.history(".kestrel-new-AbC123/GFILES.ZIP"), "half\r\n");

  for (int night = 0; night < 3; ++night) {
    RunResult r = board.run("last=2");
    ASSERT_EQ(0, r.exitCode) << r.errors;
  }
  std::vector<std::string> names = dirNames(board.history());
  ASSERT_EQ(6u, names.size()) << testing::PrintToString(names);
  EXPECT_EQ((std::vector<std::string>{"20200101.001", "20200102.001", "20200103.001"}),
            std::vector<std::string>(names.begin(), names.begin() + 3));
  EXPECT_EQ("NOTES", names[5]);
  // The first of tonight's three went; the two newest stay, numbered on
  // from it, sequence on from the pinned one's.
  EXPECT_EQ(".002", names[3].substr(8));
  EXPECT_EQ(".003", names[4].substr(8));
  EXPECT_EQ("3", field(crlfLines(readFile(board.history(names[3] + "/MANIFEST"))), "sequence"));
  EXPECT_EQ("4", field(crlfLines(readFile(board.history(names[4] + "/MANIFEST"))), "sequence"));
  EXPECT_EQ("the sysop's own\r\n", readFile(board.history("NOTES/README.TXT")));
  EXPECT_EQ("not ours\r\n", readFile(board.history("20200101.001/BBS.ZIP")));
  EXPECT_EQ(std::vector<std::string>({"KEEP", "MANIFEST"}), dirNames(board.history("20200103.001")));
  EXPECT_EQ(3, linkCount(board.b("GFILES.ZIP")));
}

TEST(RunnerHistory, GenerationWhoseFilesBecameLinksOrFoldersIsNotFollowedOut) {
  HistoryBoard board;
  ASSERT_EQ(0, board.run("last=1").exitCode);
  std::string old = board.history(dirNames(board.history()).at(0));
  // Its archives swapped for a link to a board file and a folder holding
  // another; a generation folder that is itself a link to the board.
  std::filesystem::remove(old + "/GFILES.ZIP");
  std::filesystem::create_symlink(board.c("BBS/USERS.DAT"), old + "/GFILES.ZIP");
  std::filesystem::remove(old + "/USERS.ZIP");
  makeDirs(old + "/USERS.ZIP");
  writeFile(old + "/USERS.ZIP/KEEPME.DAT", "inside\r\n");
  makeDirs(board.c("BBS/LOOK"));
  writeFile(board.c("BBS/LOOK/MANIFEST"),
            "Kestrel generation\r\nsequence: 1\r\nstart: 2020-01-03 02:00:00 +0000\r\nexit: 0\r\n");
  writeFile(board.c("BBS/LOOK/BOARD.DAT"), "board\r\n");
  std::filesystem::create_directory_symlink(board.c("BBS/LOOK"), board.history("20200101.001"));

  RunResult r = board.run("last=1");
  EXPECT_EQ(23, r.exitCode) << r.errors;
  // Its manifest went first, the links and files as names, the folder not
  // entered: what remains is no generation and is never touched again.
  EXPECT_EQ(std::vector<std::string>{"USERS.ZIP"}, dirNames(old));
  EXPECT_EQ("inside\r\n", readFile(old + "/USERS.ZIP/KEEPME.DAT"));
  EXPECT_EQ("data of USERS.DAT\r\n", readFile(board.c("BBS/USERS.DAT")));
  EXPECT_EQ("board\r\n", readFile(board.c("BBS/LOOK/BOARD.DAT")));
  EXPECT_TRUE(fileExists(board.c("BBS/LOOK/MANIFEST")));
  std::string oldDos = "B:\\HISTORY\\" + old.substr(old.size() - 12);
  EXPECT_NE(std::string::npos,
            r.errors.find("kestrel: " + oldDos + "\\USERS.ZIP (" + old + "/USERS.ZIP): left in place: a folder"))
      << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find("kestrel: " + oldDos + " (" + old + "): not removed: ")) << r.errors;
  // Tonight's generation is in place all the same.
  EXPECT_EQ(3u, dirNames(board.history()).size());

  // The next night leaves the remains alone and ends well.
  RunResult next = board.run("last=1");
  EXPECT_EQ(0, next.exitCode) << next.errors;
  EXPECT_EQ("inside\r\n", readFile(old + "/USERS.ZIP/KEEPME.DAT"));
}

TEST(RunnerHistory, HistoryOnAnotherFileSystemGetsCopiesSaidOnce) {
  if (std::string why = whyNoPrivateMount(); !why.empty()) GTEST_SKIP() << why;
  HistoryBoard board;
  RunResult r = runWithMount(board.keeping("last=3"), board.history(),
                             "mount -t tmpfs -o size=4m kestrel-history \"$h\"");
  // The mount is gone with the namespace; what the run saw is in its words.
  EXPECT_EQ(0, r.exitCode) << r.errors;
  std::string historyHost = board.history();
  historyHost.pop_back();
  EXPECT_EQ("kestrel: B:\\HISTORY (" + historyHost +
                "): archives kept as copies: hard links cannot be made there (Invalid cross-device link); each "
                "generation takes the archives' full size again (",
            r.errors.substr(0, r.errors.find(" bytes tonight)")).substr(0, r.errors.find("again (") + 7))
      << r.errors;
  EXPECT_EQ(1u, std::count(r.errors.begin(), r.errors.end(), '\n') - 1u) << r.errors;  // and the closing count

  // Seen from inside: copies, one name each, the same bytes.
  RunOptions o = board.keeping("last=3");
  RunResult inside = runWithMount(o, board.history(), "mount -t tmpfs -o size=4m kestrel-history \"$h\"",
                                  "for f in \"$h\"/*/*.ZIP; do cmp \"$f\" \"$h/../${f##*/}\" || exit 125; "
                                  "[ $(stat -c %h \"$f\") = 1 ] || exit 126; done");
  EXPECT_EQ(0, inside.exitCode) << inside.errors;
}

// Where a hard link cannot be made but the file system shares data (XFS
// or btrfs, HISTORY a second mount of the backup disk's folder), the
// archives are kept as reflinks: said once, the manifest says so, one name
// each, the same bytes. It needs root to mount a disk image, and XFS.
TEST(RunnerHistory, ADiskThatSharesDataKeepsReflinksWhereLinksCannotBeMade) {
  if (geteuid() != 0) GTEST_SKIP() << "a disk image is mounted only by root";
  for (const char* tool : {"/usr/sbin/mkfs.xfs", "/usr/sbin/losetup", "/usr/bin/unshare"})
    if (!fileExists(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps adds xfsprogs)";
  HistoryBoard board;
  std::string image = board.tmp.path("xfs.img"), disk = board.tmp.path("xfs");
  makeDirs(disk);
  if (std::system(("truncate -s 320M " + image + " && mkfs.xfs -q -m reflink=1 " + image + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "mkfs.xfs could not make an XFS image with reflinks";
  RunOptions o = board.keeping("last=3");
  // The backup folder and HISTORY, two folders of one XFS disk, each bound
  // where the board's drive map has them: a link between them crosses a
  // mount, a reflink does not.
  std::string b = board.b(), history = board.history();
  history.pop_back();
  std::string script =
      "mount -o loop \"$1\" \"$2\" 2>/dev/null || exit 124; mkdir -p \"$2/b\" \"$2/h\" &&"
      " mount --bind \"$2/b\" \"$3\" && mkdir -p \"$4\" && mount --bind \"$2/h\" \"$4\" || exit 124; shift 4;"
      " \"$@\"; rc=$?; for f in \"$h\"/*/*.ZIP; do cmp \"$f\" \"$b/${f##*/}\" || exit 125;"
      " [ $(stat -c %h \"$f\") = 1 ] || exit 126; done; grep -q '^stored: reflink' \"$h\"/*/MANIFEST || exit 127;"
      " exit $rc";
  std::vector<std::string> args = {"-m", "/bin/sh", "-c", "b=\"$3\" h=\"$4\"; " + script, "sh", image, disk, b,
                                   history, binPath("kestrel")};
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.program = "/usr/bin/unshare";
  o.args = args;
  RunResult r = runProgram(o);
  if (r.exitCode == 124) GTEST_SKIP() << "the XFS image could not be mounted here: " << r.errors;
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_EQ(0u, r.errors.find("kestrel: B:\\HISTORY (" + history +
                              "): archives kept as reflinks: hard links cannot be made there (Invalid cross-device "
                              "link); each shares its data with the archive until an update replaces it\n"))
      << r.errors;
}

TEST(RunnerHistory, FullDiskWhileMakingEndsWith23AndLeavesNoHalfGeneration) {
  if (std::string why = whyNoPrivateMount(); !why.empty()) GTEST_SKIP() << why;
  HistoryBoard board;
  // One night first, so that the archives are there to compare with.
  ASSERT_EQ(0, board.runAsIs(board.keeping("")).exitCode);
  std::map<std::string, std::string> before;
  for (const std::string& name : archiveNames) before[name] = readFile(board.b(name));
  RunResult r = runWithMount(board.keeping("last=3"), board.history(),
                             "mount -t tmpfs -o size=64k kestrel-full \"$h\" && "
                             "{ cat /dev/zero > \"$h/.filler\" 2>/dev/null; true; }",
                             "ls -A \"$h\" >&2");
  EXPECT_EQ(23, r.exitCode) << r.errors;
  std::string historyHost = board.history();
  historyHost.pop_back();
  EXPECT_TRUE(std::regex_search(r.errors, std::regex("kestrel: B:\\\\HISTORY\\\\\\.kestrel-new-[A-Za-z0-9]{6}\\\\[^ ]+ \\(" +
                                                         historyHost + "/\\.kestrel-new-[A-Za-z0-9]{6}/[^)]+\\): "
                                                         "[^\n]*: disk full; the half-made generation is removed, the "
                                                         "archives are as they were\n")))
      << r.errors;
  // What HISTORY held at the end: the filler alone.
  EXPECT_EQ(".filler\n", r.errors.substr(r.errors.rfind("commands failed\n") + 16)) << r.errors;
  for (const std::string& name : archiveNames) {
    EXPECT_EQ(before[name], readFile(board.b(name))) << name;
    EXPECT_EQ(1, linkCount(board.b(name))) << name;
  }
}

TEST(RunnerHistory, ClockSetBackAndTwoRunsInOneSecond) {
  if (faketimeProgram().empty()) GTEST_SKIP() << "faketime is not installed (scripts/install-deps)";
  HistoryBoard board;
  // Two runs in one frozen second, then one with the clock a day behind.
  for (const char* stamp : {"2027-01-05 02:00:00", "2027-01-05 02:00:00", "2027-01-04 02:00:00"}) {
    RunResult r = runAt(board.keeping("last=2"), stamp);
    ASSERT_EQ(0, r.exitCode) << stamp << r.errors;
  }
  // Tonight's (sequence 3) is the newest although it looks a day older:
  // the oldest by sequence went.
  EXPECT_EQ((std::vector<std::string>{"20270104.001", "20270105.002"}), dirNames(board.history()));
  EXPECT_EQ("3", field(crlfLines(readFile(board.history("20270104.001/MANIFEST"))), "sequence"));
  EXPECT_EQ("2027-01-04 02:00:00 +0000", field(crlfLines(readFile(board.history("20270104.001/MANIFEST"))), "start"));
  EXPECT_EQ("2", field(crlfLines(readFile(board.history("20270105.002/MANIFEST"))), "sequence"));

  // A day's numbers run out at 999: no generation, said, 23.
  makeDirs(board.history("20270104.999"));
  RunResult full = runAt(board.keeping("last=2"), "2027-01-04 03:00:00");
  EXPECT_EQ(23, full.exitCode);
  EXPECT_NE(std::string::npos, full.errors.find("): no generation made: 999 are named 20270104 already")) << full.errors;
  EXPECT_EQ(3u, dirNames(board.history()).size());
}

TEST(RunnerHistory, RunThatEnded23MakesAGenerationMarkedSo) {
  HistoryBoard board;
  board.writeConfig("USERS.ZIP\r\nC:\\NOPE\\*.*\r\n");
  RunOptions o = board.keeping("last=3");
  board.writeConfig("USERS.ZIP\r\nC:\\NOPE\\*.*\r\n");
  RunResult r = board.runAsIs(o);
  ASSERT_EQ(23, r.exitCode) << r.errors;
  std::vector<std::string> names = dirNames(board.history());
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ("23", field(crlfLines(readFile(board.history(names[0] + "/MANIFEST"))), "exit"));
}

TEST(RunnerHistory, TwoArchivesOfOneNameKeepTheFirstAndSayTheSecond) {
  HistoryBoard board;
  makeDirs(board.b("SUB"));
  RunOptions o = board.keeping("last=3");
  board.writeConfig("SUB\\GFILES.ZIP\r\nC:\\UTILS\\*.*\r\n");
  RunResult r = board.runAsIs(o);
  EXPECT_EQ(23, r.exitCode) << r.errors;
  std::vector<std::string> names = dirNames(board.history());
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(readFile(board.b("GFILES.ZIP")), readFile(board.history(names[0] + "/GFILES.ZIP")));
  EXPECT_NE(std::string::npos, r.errors.find("kestrel: B:\\SUB\\GFILES.ZIP (" + board.b("SUB/GFILES.ZIP") +
                                             "): not kept in the generation: another archive of the run has its "
                                             "name\n"))
      << r.errors;
  EXPECT_EQ("23", field(crlfLines(readFile(board.history(names[0] + "/MANIFEST"))), "exit"));
}

TEST(RunnerHistory, CheckSaysWhereHowAndHowOld) {
  HistoryBoard board;
  RunOptions off = board.keeping("");
  off.args.insert(off.args.begin(), "--check");
  RunResult none = board.runAsIs(off);
  EXPECT_NE(std::string::npos, none.output.find("\nhistory: off (KESTREL_KEEP is not set)\n")) << none.output;

  RunOptions check = board.keeping("weekly=4,daily=7");
  check.args.insert(check.args.begin(), "--check");
  RunResult fresh = board.runAsIs(check);
  std::string historyHost = board.history();
  historyHost.pop_back();
  EXPECT_NE(std::string::npos, fresh.output.find("\nhistory: on, keeping daily=7,weekly=4, in B:\\HISTORY (" +
                                                 historyHost + ")\n"
                                                 "history: archives kept as hard links: a night costs only the "
                                                 "archives that changed\n"
                                                 "history: no generation yet; a run makes the first\n"))
      << fresh.output;
  EXPECT_FALSE(fileExists(board.history()));

  ASSERT_EQ(0, board.run("daily=7").exitCode);
  RunResult today = board.runAsIs(check);
  EXPECT_EQ(0, today.exitCode) << today.output;
  EXPECT_TRUE(std::regex_search(today.output, std::regex("\nhistory: 1 generation, the newest [0-9]{8}\\.001 \\(exit "
                                                         "0\\), 0 days old\n")))
      << today.output;
  EXPECT_EQ(std::string::npos, today.output.find("note: the newest generation")) << today.output;

  // Three days on, --check points at it; its code stays the run's.
  if (faketimeProgram().empty()) GTEST_SKIP() << "faketime is not installed (scripts/install-deps)";
  RunResult old = runAt(check, "+3d");
  EXPECT_EQ(0, old.exitCode) << old.output;
  EXPECT_TRUE(std::regex_search(old.output, std::regex("\nhistory: 1 generation, the newest [0-9]{8}\\.001 \\(exit "
                                                       "0\\), 3 days old\nnote: the newest generation, [0-9]{8}\\.001, "
                                                       "is older than two days: runs have made none since\n")))
      << old.output;
}

// A HISTORY of root's in the board user's backup folder (made by a run as
// root, say): the user's run backs up as ever, makes no generation, says
// which folder and why, and ends with 23; the archives are as the run left
// them and HISTORY holds nothing half-made.
TEST(RunnerHistory, AHistoryTheRunMayNotWriteEndsWith23AndNamesIt) {
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  HistoryBoard board;
  makeDirs(board.b());
  openToUnprivileged(board.tmp, board.c(), true);
  openToUnprivileged(board.tmp, board.b(), true);
  makeDirs(board.history());
  ASSERT_EQ(0, chmod(board.history().c_str(), 0755));
  RunOptions o = board.keeping("last=3");
  o.asUnprivileged = true;
  RunResult r = board.runAsIs(o);
  EXPECT_EQ(23, r.exitCode) << r.errors;
  std::string historyHost = board.history();
  historyHost.pop_back();
  EXPECT_EQ("kestrel: B:\\HISTORY (" + historyHost +
                "): cannot make a generation: permission denied (owned by root, mode 0755); let nobody write that "
                "folder, or run as its owner; no generation made\n",
            r.errors.substr(0, r.errors.find('\n') + 1))
      << r.errors;
  for (const std::string& name : archiveNames) EXPECT_TRUE(fileExists(board.b(name))) << name;
  EXPECT_EQ(0u, std::distance(std::filesystem::directory_iterator(board.history()),
                              std::filesystem::directory_iterator()));
}

// Archives a run as root made, kept by a run as the board's user: the
// kernel lets only a file's owner link it, so the night's archives are
// copies, and the line says whose they are and what to do.
TEST(RunnerHistory, ArchivesOfAnotherUserAreCopiedAndTheLineSaysWhose) {
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  if (readFile("/proc/sys/fs/protected_hardlinks").rfind("1", 0) != 0)
    GTEST_SKIP() << "fs.protected_hardlinks is off here: any user may link any file";
  HistoryBoard board;
  ASSERT_EQ(0, board.run("").exitCode);  // as root: root's archives
  openToUnprivileged(board.tmp, board.c(), true);
  ASSERT_EQ(0, chown(board.b().c_str(), uid_t(unprivilegedUid()), gid_t(unprivilegedGid())));
  for (const char* name : {"KESTR541.LOG", "Test.Txt", ".kestrel-run.lock"})
    if (fileExists(board.b(name))) {
      ASSERT_EQ(0, chown(board.b(name).c_str(), uid_t(unprivilegedUid()), gid_t(unprivilegedGid())));
    }
  RunOptions o = board.keeping("last=3");
  o.asUnprivileged = true;
  RunResult r = board.runAsIs(o);
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find("): archives kept as copies: hard links cannot be made there (the archive B:\\"))
      << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find(" is root's, and only its owner may link it; give it to nobody)")) << r.errors;
}
