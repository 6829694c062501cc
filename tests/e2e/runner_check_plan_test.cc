// kestrel --check plans the run's commands with the run's own procedures:
// the commands it records in the transcript (as exec events, not started)
// are, in order and byte for byte, the ones a run over the same board then
// hands to the interpreter, in the same directories. A command either would
// refuse (a value that does not fit, a line past 126 characters) is in
// neither list.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner_board.h"

namespace {

// The exec events of a transcript without their "started" field, which
// must be `started` in each: what was handed over, from where, by which
// interpreter.
std::vector<std::string> commandsOf(const RunResult& r, bool started) {
  std::vector<std::string> commands;
  std::string field = std::string(",\"started\":") + (started ? "true" : "false") + "}";
  for (const std::string& event : eventsOf(r.transcript, "exec")) {
    std::size_t at = event.rfind(field);
    EXPECT_EQ(at, event.size() - field.size()) << event;
    commands.push_back(event.substr(0, at));
  }
  return commands;
}

// Runs the check, then the run, over the board as it stands: the two lists
// of commands are one, and both end with the same code.
void expectRunAsPlanned(const RunOptions& base, const std::string& dataArg) {
  RunOptions check = base;
  check.args = {"--check", dataArg};
  RunResult planned = runProgram(check);
  RunOptions runOptions = base;
  runOptions.args = {dataArg};
  RunResult run = runProgram(runOptions);
  std::vector<std::string> plannedCommands = commandsOf(planned, false);
  std::vector<std::string> runCommands = commandsOf(run, true);
  EXPECT_FALSE(runCommands.empty());
  EXPECT_EQ(plannedCommands, runCommands) << planned.output;
  EXPECT_EQ(planned.exitCode, run.exitCode) << planned.output << run.errors;
}

TEST(RunnerCheckPlan, SampleBoardIsPlannedAsItRuns) {
  // examples/board as `make run` maps it.
  TempDir tmp;
  int status = -1;
  shellOutput("cp -R " + shellQuote(sourcePath("examples/board")) + " " + shellQuote(tmp.path("board")),
              &status);
  ASSERT_EQ(status, 0);
  makeDirs(tmp.path("backup"));
  RunOptions o;
  o.program = "kestrel";
  o.workDir = tmp.path("board/BBS");
  o.drives = "C=" + tmp.path("board") + ";B=" + tmp.path("backup");
  o.timeoutSeconds = 300;
  expectRunAsPlanned(o, "C:\\BBS\\GFILES");
}

// A path of `length` characters: `start`, then X up to `end`.
std::string pathOf(const std::string& start, std::size_t length, const std::string& end) {
  return start + std::string(length - start.size() - end.size(), 'X') + end;
}

// A board unlike the sample: SOME of each area, the backup directory the
// root "B:\" (so the commands hold "B:\\"), user entries and FBOARDS.DAT
// lines at and just past the 126 characters of a command tail, names with
// < > | and a CR, and the FBOARDS.DAT path cut at 79, where the name the
// cut leaves is the file that holds the records.
struct UnlikeBoard : Board {
  UnlikeBoard() {
    addAreas();
    config = {"B:\\", "C:\\BBS", "C:\\BBS\\GFILES", "C:\\BBS\\GFILES\\TXTFILES", "C:\\BBS\\MSGS",
              "SOME", "Y", "KESTR541.LOG", "Y", "Y"};
    // "/c Echo Updating - " + entry + ">>B:\\KESTR541.LOG" is 126 with an
    // entry of 89; "/C PkZip -u -b B:\\\\MISC.ZIP " + entry + ">>NUL" with
    // one of 93.
    std::vector<std::string> entries = {"C:\\BBS\\GFILES\\*.TXT", "", "c:\\bbs\\*.lst",
                                        pathOf("C:\\BBS\\", 89, ".TXT"), pathOf("C:\\BBS\\", 90, ".TXT"),
                                        pathOf("C:\\BBS\\", 93, ".TXT"), pathOf("C:\\BBS\\", 94, ".TXT")};
    tail = "MISC.ZIP\r\n";
    for (const std::string& entry : entries) tail += entry + "\r\n";

    // 69 characters, so "\FBOARDS.DAT" after it is cut to "\FBOARDS.D".
    dataArg = pathOf("C:\\BBS\\GFILES\\", 69, "");
    std::string dataDir = c("BBS/GFILES/" + dataArg.substr(14));
    makeDirs(dataDir);
    makeDirs(c("BBS/DIRS"));
    writeFile(c("BBS/DIRS/GENERAL.DIR"), "files of the general board\r\n");
    // A list line of 84 makes an Echo of 126, one of 88 a Pkzip command of 126.
    std::string records = fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\") +
                          fileBoardRecord("A<B", "C:\\BBS\\DIRS\\") +
                          fileBoardRecord("NEW", "C:\\BBS\\DIRS\\") +
                          fileBoardRecord("X|Y", "C:\\BBS\\DIRS\\") +
                          fileBoardRecord("OUT>", "C:\\BBS\\DIRS\\") +
                          fileBoardRecord("CR\rLF", "C:\\BBS\\DIRS\\") +
                          fileBoardRecord("LONGNAME", pathOf("C:\\BBS\\", 76, "\\")) +
                          fileBoardRecord("LONGNAME", pathOf("C:\\BBS\\", 77, "\\")) +
                          fileBoardRecord("LONGNAME", pathOf("C:\\BBS\\", 80, "\\")) +
                          fileBoardRecord("LONGNAME", pathOf("C:\\BBS\\", 81, "\\"));
    writeFile(dataDir + "/FBOARDS.D", records);
  }
  RunOptions runOptions() const {
    RunOptions o = options();
    o.timeoutSeconds = timeoutSeconds;
    return o;
  }
  std::string tail;  // line 11 and the user entries
  std::string dataArg;
};

TEST(RunnerCheckPlan, UnlikeBoardIsPlannedAsItRuns) {
  // dirFlag and userDirsFlag: the DIR phase switched off closes the log from
  // where the run is then, the start-up directory after the user entries,
  // the last area entered without them.
  struct Flags {
    const char* dirFlag;
    const char* userDirsFlag;
  };
  for (Flags flags : {Flags{"Y", "Y"}, Flags{"N", "Y"}, Flags{"N", "N"}}) {
    SCOPED_TRACE(std::string("dirFlag ") + flags.dirFlag + ", userDirsFlag " + flags.userDirsFlag);
    UnlikeBoard board;
    board.config[8] = flags.dirFlag;
    board.config[9] = flags.userDirsFlag;
    board.writeConfig(board.tail);
    expectRunAsPlanned(board.runOptions(), board.dataArg);
  }
}

}  // namespace
