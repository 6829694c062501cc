// kestrel --verify over the archives a real run made, and over generations
// made by hand in the shape a run leaves them (HISTORY/NAME with a MANIFEST).
#include <gtest/gtest.h>

#include "runner_board.h"

namespace {

RunResult lookBack(const Board& board, std::vector<std::string> args) {
  RunOptions o = board.options();
  o.args = std::move(args);
  return board.runAsIs(o);
}

}  // namespace

TEST(RunnerVerify, Smoke) {
  Board board;
  board.addAreas();
  RunResult run = board.run();
  ASSERT_EQ(0, run.exitCode) << run.errors;
  RunResult r = lookBack(board, {"--verify"});
  std::cout << r.exitCode << "\n" << r.output << "---\n" << r.errors;
}
