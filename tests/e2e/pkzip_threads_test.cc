// The archiver's bytes against its thread count: one archive whatever the
// number of threads deflate runs on, for a first archive and for an update
// of one, over files that cross the chunks deflate cuts them into and mix
// text with data that does not compress.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

struct Board {
  TempDir dir;
  std::string c = dir.path("c");
  std::string b = dir.path("b");
  Board() {
    makeDirs(c);
    makeDirs(b);
  }
};

RunResult pkzipWithThreads(const Board& board, int threads, std::vector<std::string> args) {
  RunOptions o;
  o.program = "pkzip";
  o.args = std::move(args);
  o.workDir = board.c;
  o.drives = "C=" + board.c + ";B=" + board.b;
  o.withComspec = false;
  o.env = {"KESTREL_THREADS=" + std::to_string(threads)};
  return runProgram(o);
}

// Listing-like text, random bytes, or both in turns of `run` bytes.
std::string content(std::size_t size, int kind, unsigned seed, std::size_t run = 100000) {
  std::mt19937 random(seed);
  std::string s;
  s.reserve(size + 64);
  while (s.size() < size) {
    bool isRandom = kind == 1 || (kind == 2 && (s.size() / run) % 2 == 1);
    if (isRandom)
      s += char(random());
    else
      s += "FILE" + std::to_string(random() % 100000) + ".ZIP  " + std::to_string(random() % 999999) +
           "  a file on the board\r\n";
  }
  s.resize(size);
  return s;
}

void setMtime(const std::string& hostPath, long long seconds) {
  timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  utimensat(AT_FDCWD, hostPath.c_str(), times, 0);
}

struct File {
  const char* name;
  std::size_t size;
  int kind;  // 0 text, 1 random, 2 both in turns
};

const File files[] = {
    {"EMPTY.TXT", 0, 0},        {"SMALL.TXT", 900, 0},       {"NOISE.GIF", 40000, 1},
    {"LIST.TXT", 3000000, 0},   {"UPLOAD.ZIP", 1100000, 1},  {"MIXED.DAT", 2600000, 2},
    {"CHUNK.TXT", 262144, 0},   {"EDGE.DAT", 262145, 2},     {"TAIL.TXT", 5000, 0},
};

}  // namespace

TEST(PkzipThreads, OneThreadAndFourMakeTheSameBytesFirstAndOnUpdate) {
  Board one, four;
  const long long then = 1000000001;  // odd seconds
  for (Board* board : {&one, &four}) {
    unsigned seed = 7;
    for (const File& f : files) {
      std::string path = board->c + "/" + f.name;
      writeFile(path, content(f.size, f.kind, ++seed));
      setMtime(path, then);
    }
  }
  std::string zipOne = one.b + "/T.ZIP", zipFour = four.b + "/T.ZIP";
  RunResult first1 = pkzipWithThreads(one, 1, {"-u", "B:\\T.ZIP"});
  RunResult first4 = pkzipWithThreads(four, 4, {"-u", "B:\\T.ZIP"});
  ASSERT_EQ(0, first1.exitCode) << first1.output;
  ASSERT_EQ(0, first4.exitCode) << first4.output;
  EXPECT_TRUE(zipTestsClean(zipOne));
  std::string bytes = readFile(zipOne);
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(bytes == readFile(zipFour)) << "a first archive";
  EXPECT_EQ(first1.output, first4.output);

  // One file replaced by a larger one, one added: the update copies what
  // stays and deflates the rest, and still the two agree.
  for (Board* board : {&one, &four}) {
    writeFile(board->c + "/LIST.TXT", content(3500000, 2, 99, 300000));
    setMtime(board->c + "/LIST.TXT", then + 20);
    writeFile(board->c + "/NEW.TXT", content(700000, 0, 100));
    setMtime(board->c + "/NEW.TXT", then + 20);
  }
  RunResult update1 = pkzipWithThreads(one, 1, {"-u", "B:\\T.ZIP"});
  RunResult update4 = pkzipWithThreads(four, 4, {"-u", "B:\\T.ZIP"});
  ASSERT_EQ(0, update1.exitCode) << update1.output;
  ASSERT_EQ(0, update4.exitCode) << update4.output;
  EXPECT_TRUE(zipTestsClean(zipOne));
  EXPECT_TRUE(readFile(zipOne) == readFile(zipFour)) << "an updated archive";
  for (const char* name : {"LIST.TXT", "NEW.TXT", "MIXED.DAT", "EMPTY.TXT"})
    EXPECT_TRUE(zipEntryBytes(zipFour, name) == readFile(four.c + "/" + name)) << name;
}
