// The archiver under a low limit on open files: deflate holds a file open
// for each file it reads ahead, and however many threads it runs on it
// holds no more than the limit leaves it, so every file goes in, and the
// archive's bytes are the ones one thread with no limit makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool isSanitized = true;
#elif defined(__has_feature)
constexpr bool isSanitized = __has_feature(address_sanitizer);
#else
constexpr bool isSanitized = false;
#endif

// 400 files, most of them small text, a few across several of deflate's
// 256 KiB chunks, one of those random so that it comes out stored.
void makeFolder(const std::string& hostDir) {
  makeDirs(hostDir);
  for (int i = 0; i < 400; ++i) {
    std::size_t size = 200 + 97 * std::size_t(i % 150);
    int kind = 0;
    if (i % 67 == 5) size = 300000 + 211000 * std::size_t(i % 5);
    if (i == 139) kind = 1;
    writeFile(hostDir + "/F" + std::to_string(i) + ".TXT", boardBytes(size, kind, unsigned(i)));
  }
}

RunResult archive(const ArchiveBoard& board, const std::string& zip, int threads, long long openFilesLimit) {
  RunOptions o = pkzipOptions(board.drives, {"-a", "B:\\" + zip, "C:\\BBS\\FILES\\*.*"}, board.c);
  o.env = {"KESTREL_THREADS=" + std::to_string(threads)};
  o.openFilesLimit = openFilesLimit;
  return runProgram(o);
}

}  // namespace

TEST(PkzipHandles, ManyThreadsUnderALowLimitPutEveryFileInWithTheBytesOfOneThread) {
  ArchiveBoard board;
  makeFolder(board.c + "/BBS/FILES");
  RunResult reference = archive(board, "ONE.ZIP", 1, 0);
  ASSERT_EQ(0, reference.exitCode) << reference.output;
  std::string expected = readFile(board.b + "/ONE.ZIP");
  ASSERT_EQ(400u, zipEntryOrder(board.b + "/ONE.ZIP").size());

  // 256: fewer than the jobs 64 threads keep in flight. 24 and 16: about
  // what the program holds besides the files it reads. 8: fewer than deflate
  // counts on, so that a file finds no handle free and waits for one of
  // deflate's own to be closed.
  struct Case {
    long long limit;
    const char* zip;
    bool fillsTheTable;  // every handle is taken at times
  };
  const Case cases[] = {{256, "L256.ZIP", false}, {24, "L24.ZIP", false}, {16, "L16.ZIP", true}, {8, "L8.ZIP", true}};
  for (const Case& c : cases) {
    // A sanitizer's check of a virtual call takes a pipe for a moment, and
    // reports the object as damaged when no handle is left for it.
    if (c.fillsTheTable && isSanitized) continue;
    long long limit = c.limit;
    std::string zip = c.zip;
    RunResult r = archive(board, zip, 64, limit);
    EXPECT_EQ(0, r.exitCode) << limit << ": " << r.output << r.errors;
    EXPECT_FALSE(contains(r.output, "Can't")) << limit << ": " << r.output;
    EXPECT_TRUE(zipTestsClean(board.b + "/" + zip)) << limit;
    EXPECT_TRUE(readFile(board.b + "/" + zip) == expected) << limit << ": the bytes differ from one thread's";
  }
}
