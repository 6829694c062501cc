// kestrel --find and --history: a file followed through the kept nights,
// the night its bytes changed marked, and the nights listed newest first
// with what each alone holds and the rule that keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "runner_board.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (has(line, part)) found.push_back(line);
  return found;
}

struct NightsBoard : Board {
  RunOptions keep;
  std::vector<std::string> nights;  // oldest first
  NightsBoard() {
    addAreas();
    keep = options();
    // Five is more than the three nights made, so the rule removes none of them.
    keep.env = {"KESTREL_KEEP=last=5"};
    night();
    night();
    writeFile(c("BBS/USERS.DAT"), "the third night's users\r\n");
    // The time is moved on by ten seconds because zip entries store times in steps of two. A
    // rewrite within the same step could look unchanged to an updating archiver.
    fs::last_write_time(c("BBS/USERS.DAT"), fs::last_write_time(c("BBS/USERS.DAT")) + std::chrono::seconds(10));
    night();
    // A directory is listed in no set order. The names begin with the date and end in a running
    // number, so sorting them puts the oldest first.
    for (const auto& e : fs::directory_iterator(b("HISTORY"))) nights.push_back(e.path().filename());
    std::sort(nights.begin(), nights.end());
  }
  // ASSERT_EQ needs a function that returns void, so it cannot stand in the constructor itself. A
  // failure leaves only this function and the constructor goes on, which is why the tests check
  // the number of nights before they index into them.
  void night() {
    RunResult r = RunnerBoard::run(keep);
    ASSERT_EQ(0, r.exitCode) << r.errors;
  }
  RunResult look(std::vector<std::string> args) const {
    RunOptions o = keep;
    o.args = args;
    return runAsIs(o);
  }
};

TEST(RunnerFind, EachNightsEntryIsListedAndTheNightItChangedMarked) {
  NightsBoard board;
  ASSERT_EQ(3u, board.nights.size());
  // The pattern may be a bare name, a full DOS path, or part of a path in lower case with a
  // wildcard. The rows are picked by the full path, so all three must print it.
  for (const std::string& pattern : {std::string("USERS.DAT"), std::string("C:\\BBS\\USERS.DAT"),
                                     std::string("bbs\\users.*")}) {
    SCOPED_TRACE(pattern);
    RunResult r = board.look({"--find", pattern});
    EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
    std::vector<std::string> rows = linesWith(r.output, "C:\\BBS\\USERS.DAT");
    // Three nights and the current archives, oldest first.
    ASSERT_EQ(4u, rows.size()) << r.output;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(0u, rows[i].find(board.nights[i])) << rows[i];
    EXPECT_EQ(0u, rows[3].find("current")) << rows[3];
    // A night is marked when it differs from the one before it. The first has nothing before it,
    // the second is the same, the third holds the new bytes, and the current archives equal the
    // third.
    EXPECT_FALSE(has(rows[0], "changed")) << rows[0];
    EXPECT_FALSE(has(rows[1], "changed")) << rows[1];
    EXPECT_TRUE(has(rows[2], "* changed")) << rows[2];
    EXPECT_FALSE(has(rows[3], "changed")) << rows[3];
    EXPECT_TRUE(has(rows[2], "BBSFILES.ZIP")) << rows[2];
  }
  RunResult none = board.look({"--find", "NOSUCH.DAT"});
  EXPECT_EQ(1, none.exitCode);
  EXPECT_TRUE(has(none.errors, "kestrel: nothing matches NOSUCH.DAT")) << none.errors;
  RunResult usage = board.look({"--find"});
  EXPECT_EQ(3, usage.exitCode);
  EXPECT_TRUE(has(usage.errors, "--find takes one PATTERN")) << usage.errors;
}

TEST(RunnerFind, HistoryListsTheNightsNewestFirstWithWhatEachAloneHolds) {
  NightsBoard board;
  ASSERT_EQ(3u, board.nights.size());
  // An empty file named KEEP is enough to pin a night, here the oldest.
  writeFile(board.b("HISTORY/" + board.nights[0] + "/KEEP"), "");
  RunResult r = board.look({"--history"});
  EXPECT_EQ(0, r.exitCode) << r.errors;
  std::vector<std::string> rows;
  // The rows are gathered in the order of nights, oldest first, although the output runs the other
  // way: rows[0] is the pinned night and rows[2] the newest.
  for (const std::string& night : board.nights) {
    std::vector<std::string> found = linesWith(r.output, night);
    ASSERT_EQ(1u, found.size()) << r.output;
    rows.push_back(found[0]);
  }
  // Newest first.
  EXPECT_LT(r.output.find(board.nights[2]), r.output.find(board.nights[1]));
  EXPECT_LT(r.output.find(board.nights[1]), r.output.find(board.nights[0]));
  EXPECT_TRUE(has(rows[0], "pinned")) << rows[0];
  EXPECT_TRUE(has(rows[2], "last")) << rows[2];
  // The first two nights share every archive with the current state but
  // their log; the newest shares its BBSFILES.ZIP with tonight's.
  for (const std::string& row : rows) EXPECT_TRUE(has(row, "  0  ")) << row;  // exit 0
  EXPECT_TRUE(has(r.output, "3 generations")) << r.output;

  RunResult usage = board.look({"--history", "C:\\BBS"});
  EXPECT_EQ(3, usage.exitCode);
  EXPECT_TRUE(has(usage.errors, "--history takes no folder")) << usage.errors;
}

}  // namespace
