// kestrel --check over a whole board: one row per exit code, each with the
// fault that gives it. Every row compares the names, sizes and modification
// times of the whole tree before and after the check: it changes nothing.
// Where the runner already ends that way, a real run after the check must
// end with the same code.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "runner_board.h"

namespace {

const char gfilesArg[] = "C:\\BBS\\GFILES";
// Line 11 and the user entries after the ten lines of the configuration.
const char entriesTail[] = "BBSUTILS.ZIP\r\nC:\\BBS\\GFILES\\*.TXT\r\n\r\n";

std::vector<std::string> outputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Every name below `root` with its type, size and modification time.
std::map<std::string, std::string> treeState(const std::string& root) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    state[entry.path().string().substr(root.size())] =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return state;
}

// The names in /run/lock and in `tmpDir` that carry the random part of
// `root`'s name: a lock file a run over a folder of `root` would leave.
std::vector<std::string> lockFilesFor(const std::string& root, const std::string& tmpDir) {
  std::string mark = root.substr(root.find_last_of('-') + 1);
  std::vector<std::string> found;
  for (const std::string& dir : {std::string("/run/lock"), tmpDir}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
      if (entry.path().filename().string().find(mark) != std::string::npos)
        found.push_back(entry.path().string());
  }
  return found;
}

// A board a night's run would go through cleanly: four areas, a trash list
// naming nothing present, one user entry, one DIR file on a file board.
void prepareBoard(Board& b) {
  b.addAreas();
  b.config[9] = "Y";
  writeFile(b.c("BBS/KR-Trash.Fil"), "HACKED.COM\r\n");
  writeFile(b.c("BBS/DIRS/GENERAL.DIR"), "GENERAL files\r\n");
  writeFile(b.c("BBS/GFILES/FBOARDS.DAT"), fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\"));
  b.writeConfig(entriesTail);
}

struct CheckCase {
  const char* name;
  int exitCode;
  const char* problem;  // part of a "problem:" line ("" when there is none)
  bool afterARun;       // archives made by a real run first
  bool runAgrees;       // a real run afterwards ends with the same code
  std::function<void(Board&, RunOptions&)> setUp;
  bool duringARun = false;  // while another run waits in its first command
};

// Another run over the board, held in its commands (each waits 10 seconds)
// from before `holds` returns until `end`. Its first command leaves a mark
// outside the board's tree.
struct OtherRun {
  TempDir marks;
  std::atomic<int> pid{0};
  std::thread thread;
  bool isInCommand = false;

  void holds(const Board& b) {
    std::string mark = marks.path("in-command");
    writeScript(marks.path("slow.sh"), ": >" + shellQuote(mark) + "\nexec sleep 10\n");
    RunOptions run = b.options();
    run.args = {gfilesArg};
    run.env.push_back("COMSPEC=" + marks.path("slow.sh"));
    run.timeoutSeconds = 60;
    run.whileRunning = [this](const RunningProgram& p) { pid = p.pid; };
    thread = std::thread([&b, run] { b.runAsIs(run); });
    for (int i = 0; i < 3000 && !fileExists(mark); ++i) usleep(10000);
    isInCommand = fileExists(mark);
  }
  void end() {
    if (pid != 0) kill(pid, SIGTERM);
    thread.join();
  }
};

void changeConfig(Board& b, std::size_t line, const std::string& value) {
  b.config[line] = value;
  b.writeConfig(entriesTail);
}

const CheckCase cases[] = {
    {"everything in order, archives consistent", 0, "", true, true,
     [](Board&, RunOptions&) {}},
    {"a backup directory that a run makes", 0, "", false, true,
     [](Board& b, RunOptions&) { changeConfig(b, 0, "B:\\NEW"); }},
    {"no Kestrel.Cfg", 1, "no Kestrel.Cfg in C:\\BBS", false, true,
     [](Board& b, RunOptions&) { std::filesystem::remove(b.c("BBS/Kestrel.Cfg")); }},
    {"a trash-list file in a board directory", 1, "C:\\BBS\\ORB.OVL is in the trash list", false,
     true, [](Board& b, RunOptions&) { writeFile(b.c("BBS/KR-Trash.Fil"), "x.com\r\norb.ovl\r\n"); }},
    {"a board directory that is not there", 3,
     "area GFILES directory C:\\BBS\\NOPE cannot be entered: 3 (path not found)", false, true,
     [](Board& b, RunOptions&) { changeConfig(b, 2, "C:\\BBS\\NOPE"); }},
    {"a read-only *.BAK file", 5, "a *.BAK file of C:\\BBS cannot be emptied and erased: 5", false,
     true, [](Board& b, RunOptions&) { makeReadOnly(b.c("BBS/USERS.BAK")); }},
    {"a board directory on a drive that is not mapped", 15, "cannot be entered: 15 (invalid drive)",
     false, true, [](Board& b, RunOptions&) { changeConfig(b, 3, "E:\\TXTFILES"); }},
    {"COMSPEC not set", 23, "COMSPEC is not set", false, true,
     [](Board&, RunOptions& o) { o.withComspec = false; }},
    {"COMSPEC not executable", 23, "is not an executable file", false, true,
     [](Board& b, RunOptions& o) {
       writeFile(b.c("doscmd"), "not a program\n");
       o.env.push_back("COMSPEC=" + b.c("doscmd"));
     }},
    {"pkzip not on PATH", 23, "pkzip is not found along PATH", false, true,
     [](Board& b, RunOptions& o) {
       makeDirs(b.d("bin"));
       o.env.push_back("PATH=" + b.d("bin"));
     }},
    {"a damaged archive", 23, "GFILES.ZIP) is damaged", true, true,
     [](Board& b, RunOptions&) {
       // Its end record no longer names its central directory.
       std::string bytes = readFile(b.b("GFILES.ZIP"));
       std::size_t end = bytes.rfind("PK\x05\x06");
       ASSERT_NE(std::string::npos, end);
       bytes[end + 16] = char(bytes[end + 16] + 1);
       writeFile(b.b("GFILES.ZIP"), bytes);
     }},
    {"a user entry that matches nothing", 23, "the user entry C:\\NOWHERE\\*.* matches no file",
     false, true,
     [](Board& b, RunOptions&) { b.writeConfig("BBSUTILS.ZIP\r\nc:\\nowhere\\*.*\r\n\r\n"); }},
    {"FBOARDS.DAT ending in a partial record", 100, "it ends in a partial record", false, true,
     [](Board& b, RunOptions&) {
       writeFile(b.c("BBS/GFILES/FBOARDS.DAT"),
                 fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\") + "x");
     }},
    {"the backup drive write-protected", 150,
     "the backup directory B:\\NEW can be neither written (3 (path not found)) nor made (150",
     false, true,
     [](Board& b, RunOptions& o) {
       changeConfig(b, 0, "B:\\NEW");
       o.drives = "C=" + b.c("") + ";B=" + b.b("") + ",ro";
     }},
    {"another run over the same backup directory", 24, "another run is backing up to", false,
     false, [](Board&, RunOptions&) {}, true},
    {"a board directory on a drive that is not ready", 152,
     "area messages directory D:\\MSGS cannot be entered: 152 (drive not ready)", false, true,
     [](Board& b, RunOptions&) {
       changeConfig(b, 4, "D:\\MSGS");
       std::filesystem::remove_all(b.d(""));
     }},
};

TEST(RunnerCheck, EachExitCodeFromItsFaultAndNothingChanges) {
  for (const CheckCase& k : cases) {
    SCOPED_TRACE(k.name);
    Board b;
    prepareBoard(b);
    if (k.afterARun) {
      ASSERT_EQ(0, b.runRaw({gfilesArg}).exitCode);
    }
    RunOptions o = b.options();
    o.args = {"--check", gfilesArg};
    makeDirs(b.tmp.path("tmp"));
    o.env.push_back("TMPDIR=" + b.tmp.path("tmp"));
    k.setUp(b, o);

    OtherRun other;
    if (k.duringARun) other.holds(b);

    std::map<std::string, std::string> before = treeState(b.tmp.root);
    RunResult r = b.runAsIs(o);
    std::map<std::string, std::string> after = treeState(b.tmp.root);
    if (k.duringARun) {
      EXPECT_TRUE(other.isInCommand);
      other.end();
    } else {
      EXPECT_EQ(std::vector<std::string>{}, lockFilesFor(b.tmp.root, b.tmp.path("tmp")));
    }
    EXPECT_EQ(before, after) << r.output;
    EXPECT_EQ(k.exitCode, r.exitCode) << r.output;
    EXPECT_EQ("", r.errors);
    EXPECT_EQ("", r.dump);  // no screen
    EXPECT_EQ(std::string::npos, r.output.find('\x1b'));

    std::vector<std::string> problems;
    for (const std::string& line : outputLines(r.output))
      if (line.rfind("problem: ", 0) == 0) problems.push_back(line);
    if (k.exitCode == 0) {
      EXPECT_TRUE(problems.empty()) << r.output;
      EXPECT_NE(std::string::npos, r.output.find("\nno problem found\n")) << r.output;
    } else {
      bool named = false;
      for (const std::string& line : problems)
        named = named || line.find(k.problem) != std::string::npos;
      EXPECT_TRUE(named) << r.output;
      EXPECT_NE(std::string::npos,
                r.output.find("a run would end with exit code " + std::to_string(k.exitCode)))
          << r.output;
    }

    if (k.runAgrees) {
      RunOptions run = o;
      run.args = {gfilesArg};
      EXPECT_EQ(k.exitCode, b.runAsIs(run).exitCode);
    }
  }
}

// What the report says of a sound board: where each drive points, every
// configuration value, each area's files and archive, what the entries
// match, the DIR files, the interpreter, pkzip and the trash list.
TEST(RunnerCheck, ReportNamesWhatARunWouldUse) {
  Board b;
  prepareBoard(b);
  ASSERT_EQ(0, b.runRaw({gfilesArg}).exitCode);
  writeFile(b.c("BBS/OLD.BAK"), "old\r\n");
  RunOptions o = b.options();
  o.args = {"--check", gfilesArg};
  RunResult r = b.runAsIs(o);
  ASSERT_EQ(0, r.exitCode) << r.output;
  for (const std::string& line : std::vector<std::string>{
           "board data argument: C:\\BBS\\GFILES",
           "drive B: " + b.b("").substr(0, b.b("").size() - 1) + " there, writable",
           "drive C: " + b.c("").substr(0, b.c("").size() - 1) + " there, writable",
           "COMSPEC: " + binPath("doscmd") + ", executable",
           "pkzip: " + binPath("pkzip"),
           "trash list: C:\\BBS\\KR-Trash.Fil, 1 name: HACKED.COM",
           "  line 1 backupDir \"B:\"",
           "  line 8 logName \"KESTR541.LOG\"",
           "  line 10 userDirsFlag \"Y\"",
           "backup directory B:, writable",
           "log: B:\\KESTR541.LOG, written anew by a run",
           "area BBS directory: C:\\BBS",
           "  1 *.BAK file emptied and erased before archiving (not kept): OLD.BAK",
           "  archive B:\\BBSFILES.ZIP: 9 entries, consistent",
           "area messages directory: C:\\BBS\\MSGS",
           "  2 files go into B:\\BBS-MSGS.ZIP",
           "  9 files go into B:\\BBSFILES.ZIP",
           "user entries: on, archive B:\\BBSUTILS.ZIP",
           "  entry C:\\BBS\\GFILES\\*.TXT: 1 file",
           "DIR files: C:\\BBS\\GFILES\\FBOARDS.DAT",
           "  1 record, 1 DIR file there",
       })
    EXPECT_NE(std::string::npos, r.output.find("\n" + line + "\n")) << line << "\n" << r.output;
}

}  // namespace
