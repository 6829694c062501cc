// What the console puts on standard output: plain text one line per screen
// row when it is not a terminal, pinned for a whole run of the sample board.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// A copy of examples/board as drive C:, an empty backup folder as drive B:,
// and the runner started in C:\BBS with the GFILES directory, as `make run`
// does.
RunResult runSampleBoard(TempDir& dir) {
  makeDirs(dir.path("backup"));
  int status = 0;
  shellOutput("cp -R " + shellQuote(sourcePath("examples/board")) + " " + shellQuote(dir.path("board")),
              &status);
  if (status != 0) ADD_FAILURE() << "the sample board was not copied";
  RunOptions options;
  options.program = "kestrel";
  options.args = {"C:\\BBS\\GFILES"};
  options.workDir = dir.path("board/BBS");
  options.drives = "C=" + dir.path("board") + ";B=" + dir.path("backup");
  return runProgram(options);
}

}  // namespace

TEST(ConsoleOutput, PlainRunOfTheSampleBoardIsOneLinePerScreenRow) {
  TempDir dir;
  RunResult r = runSampleBoard(dir);
  ASSERT_EQ(0, r.exitCode) << r.errors;
  // The golden file is the product's own output format: a mail from cron
  // shows exactly this.
  std::string golden = readFile(sourcePath("tests/golden/sample_board_plain.txt"));
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(golden, r.output);
  for (char c : r.output) {
    EXPECT_NE('\x1b', c) << "no escapes";
    EXPECT_NE('\a', c) << "no BEL";
  }
}
