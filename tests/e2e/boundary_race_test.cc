// The drive boundary under a race, end to end: a directory of the board
// swapped for a link to outside, again and again, while the interpreter
// writes through it; and a link to outside where output is redirected.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace {

RunResult doscmd(const TempDir& tmp, const std::string& command) {
  RunOptions o;
  o.program = "doscmd";
  o.args = {"/C", command};
  o.workDir = tmp.path("c");
  o.drives = "C=" + tmp.path("c");
  o.withComspec = false;
  o.timeoutSeconds = 20;
  return runProgram(o);
}

}  // namespace

// C:\D and a link beside it to a folder outside the drive trade places all
// the time (one atomic exchange each), so the interpreter's look-up of
// C:\D\T.TXT and its open may see different things. The open never lands
// outside.
TEST(BoundaryRace, RedirectedOutputNeverFollowsADirectorySwappedForALink) {
  TempDir tmp;
  makeDirs(tmp.path("c/D"));
  makeDirs(tmp.path("out"));
  ASSERT_EQ(0, symlink(tmp.path("out").c_str(), tmp.path("c/Dlink").c_str()));
  std::string d = tmp.path("c/D"), dlink = tmp.path("c/Dlink");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, dlink.c_str(), RENAME_EXCHANGE);
  });
  int written = 0;
  for (int i = 0; i < 1500 && !fileExists(tmp.path("out/T.TXT")); ++i)
    if (doscmd(tmp, "echo x >C:\\D\\T.TXT").exitCode == 0) ++written;
  stop = true;
  swapper.join();
  EXPECT_FALSE(fileExists(tmp.path("out/T.TXT")));
  EXPECT_GT(written, 0) << "the directory was never there to write into";
}

// The same swap while the archiver adds C:\D\S.TXT: what it archives is
// the board's file or nothing, never the file of the same name outside.
TEST(BoundaryRace, TheArchiverNeverReadsThroughADirectorySwappedForALink) {
  TempDir tmp;
  makeDirs(tmp.path("c/D"));
  makeDirs(tmp.path("b"));
  writeFile(tmp.path("c/D/S.TXT"), "public\r\n");
  writeFile(tmp.path("out/S.TXT"), "secret\r\n");
  ASSERT_EQ(0, symlink(tmp.path("out").c_str(), tmp.path("c/Dlink").c_str()));
  std::string d = tmp.path("c/D"), dlink = tmp.path("c/Dlink");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, dlink.c_str(), RENAME_EXCHANGE);
  });
  int archived = 0, secret = 0;
  for (int i = 0; i < 400 && secret == 0; ++i) {
    unlink(tmp.path("b/T.ZIP").c_str());
    RunOptions o = pkzipOptions("C=" + tmp.path("c") + ";B=" + tmp.path("b"), {"-a", "B:\\T.ZIP", "C:\\D\\S.TXT"},
                                tmp.path("c"));
    o.timeoutSeconds = 20;
    runProgram(o);
    if (!fileExists(tmp.path("b/T.ZIP"))) continue;
    std::string bytes = zipEntryBytes(tmp.path("b/T.ZIP"), "S.TXT");
    if (bytes == "public\r\n") ++archived;
    if (bytes == "secret\r\n") ++secret;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(0, secret);
  EXPECT_GT(archived, 0) << "the file was never there to archive";
}

// A link to outside is not there: output redirected to it makes a new file
// in its place, as the file layer's own creation does, and writes nothing
// through it.
TEST(BoundaryRace, OutputToALinkThatLeavesTheDrivesReplacesTheLink) {
  TempDir tmp;
  makeDirs(tmp.path("c"));
  writeFile(tmp.path("out.txt"), "outside\r\n");
  for (const char* redirect : {">", ">>"}) {
    std::string name = tmp.path("c/LINK.TXT");
    unlink(name.c_str());
    ASSERT_EQ(0, symlink(tmp.path("out.txt").c_str(), name.c_str()));
    RunResult r = doscmd(tmp, std::string("echo x") + redirect + "C:\\LINK.TXT");
    EXPECT_EQ(0, r.exitCode) << redirect << r.errors;
    EXPECT_EQ("", r.errors) << redirect;
    EXPECT_EQ("x\r\n", readFile(name)) << redirect;
    EXPECT_EQ("outside\r\n", readFile(tmp.path("out.txt"))) << redirect;
  }
}
