// The archiver's rewrite of an existing archive: the start it keeps as it
// is, the entries it copies behind a replaced one, and the new file's
// permissions, over archives of several megabytes so that entries and
// copies cross the blocks the archive is read and written in.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Board = ArchiveBoard;

// C: is the working folder, so a command without operands, such as "-u B:\T.ZIP", takes the files
// the test put there.
RunResult pkzip(const Board& board, std::vector<std::string> args) {
  return runProgram(pkzipOptions(board.drives, std::move(args), board.c));
}

std::string content(std::size_t size, bool isRandom, unsigned seed) {
  return boardBytes(size, isRandom ? 1 : 0, seed);
}

struct File {
  const char* name;
  std::size_t size;
  bool isRandom;
};

// The first run is expected to store the entries in the order of these rows, which is also name
// order, so a new row has to keep to it. The ten-byte D.TXT sits between large neighbours.
const File files[] = {
    {"A.DAT", 1300000, true}, {"B.TXT", 2500000, false}, {"C.DAT", 300000, true},
    {"D.TXT", 10, false},     {"E.DAT", 2200000, true},  {"F.TXT", 700000, false},
};

}  // namespace

TEST(PkzipRewrite, ReplacedAndAddedEntriesLeaveEveryOtherEntryWholeAndInItsPlace) {
  Board board;
  const long long then = 1000000000;
  std::vector<std::string> order;
  for (const File& f : files) {
    writeFile(board.c + "/" + f.name, content(f.size, f.isRandom, unsigned(f.size)));
    setMtime(board.c + "/" + f.name, then);
    order.push_back(f.name);
  }
  std::string zip = board.b + "/T.ZIP";
  ASSERT_EQ(0, pkzip(board, {"-u", "B:\\T.ZIP"}).exitCode);
  ASSERT_EQ(order, zipEntryOrder(zip));

  struct Round {
    const char* what;
    std::vector<std::string> rewritten;  // given new bytes and a newer time
    const char* added;                   // a new file, or null
  };
  const Round rounds[] = {
      {"an entry in the middle", {"B.TXT"}, nullptr},
      {"the first entry", {"A.DAT"}, nullptr},
      {"the last entry", {"F.TXT"}, nullptr},
      {"two entries apart, one grown past a block", {"C.DAT", "E.DAT"}, nullptr},
      {"nothing replaced, one added", {}, "G.DAT"},
      {"one replaced and one added", {"D.TXT"}, "H.TXT"},
  };
  // The seed also sets the size: the first round has seed 2 and writes B.TXT with 1,400,000 bytes.
  // By the fourth round C.DAT gets seed 5 and grows from 300,000 to 1,700,000 bytes.
  unsigned seed = 1;
  long long stamp = then;
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.what);
    // ZIP entry times go in steps of two seconds, so ten seconds more is newer than the stored
    // time whichever way it was rounded.
    stamp += 10;
    for (const std::string& name : r.rewritten) {
      bool isRandom = name.find(".DAT") != std::string::npos;
      ++seed;
      writeFile(board.c + "/" + name, content(1200000 + 100000 * seed, isRandom, seed));
      setMtime(board.c + "/" + name, stamp);
    }
    if (r.added != nullptr) {
      ++seed;
      writeFile(board.c + "/" + r.added, content(1500000, seed % 2 == 0, seed));
      setMtime(board.c + "/" + r.added, stamp);
      // An added entry is expected behind all the earlier ones. A replaced one keeps its place, so
      // the order is not touched for it.
      order.push_back(r.added);
    }
    RunResult run = pkzip(board, {"-u", "B:\\T.ZIP"});
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_TRUE(zipTestsClean(zip));
    EXPECT_EQ(order, zipEntryOrder(zip));
    // Each entry is compared after each round, the ones left alone too, since a wrong offset in
    // the copying would damage those.
    for (const std::string& name : order)
      EXPECT_TRUE(zipEntryBytes(zip, name) == readFile(board.c + "/" + name)) << name;
    EXPECT_EQ("T.ZIP\n", shellOutput("ls -A " + shellQuote(board.b))) << "no temporary file is left";
  }
}

TEST(PkzipRewrite, TheNewArchiveKeepsTheOldOnesPermissionsAndAFirstOneFollowsTheUmask) {
  struct Case {
    mode_t umaskBits;
    mode_t earlierMode;  // 0: no archive yet
    mode_t expected;
  };
  // A first archive gets 0666 less the umask: 0644 for 022, 0600 for 077. In the last two rows the
  // umask alone would give 0644 and 0600, so 0640 and 0604 can only come from the old archive.
  const Case cases[] = {{022, 0, 0644}, {077, 0, 0600}, {022, 0640, 0640}, {077, 0604, 0604}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.umaskBits) + " " + std::to_string(c.earlierMode));
    Board board;
    writeFile(board.c + "/A.DAT", "first");
    writeFile(board.c + "/B.DAT", "second");
    std::string zip = board.b + "/T.ZIP";
    if (c.earlierMode != 0) {
      // The old archive holds just A.DAT, so adding B.DAT below forces a rewrite.
      ASSERT_EQ(0, pkzip(board, {"-u", "B:\\T.ZIP", "A.DAT"}).exitCode);
      chmod(zip.c_str(), c.earlierMode);
    }
    // The child inherits the umask of this process. It is put back right after the run, so that
    // files made later by the tests do not get it.
    mode_t before = umask(c.umaskBits);
    RunResult run = pkzip(board, {"-u", "B:\\T.ZIP", "B.DAT"});
    umask(before);
    EXPECT_EQ(0, run.exitCode) << run.output;
    struct stat st;
    ASSERT_EQ(0, stat(zip.c_str(), &st));
    EXPECT_EQ(c.expected, st.st_mode & 07777);
    EXPECT_TRUE(zipTestsClean(zip));
  }
}
