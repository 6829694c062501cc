// kestrel --check predicts the run: over each board below a check and then
// a real run end with the same code, and every host path that a "problem:"
// line of the check names is one the run's standard error names too, so the
// sysop who reads the check meets the same file in the morning's mail.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "runner_board.h"

namespace {

const char gfilesArg[] = "C:\\BBS\\GFILES";

std::vector<std::string> problemLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    if (output.compare(start, 9, "problem: ") == 0) lines.push_back(output.substr(start, end - start));
  return lines;
}

// The host paths below `root` that `line` names: each runs to a blank, a
// closing parenthesis or the line's end, without the punctuation after it.
std::vector<std::string> hostPathsIn(const std::string& line, const std::string& root) {
  std::vector<std::string> paths;
  for (std::size_t at = line.find(root); at != std::string::npos; at = line.find(root, at + 1)) {
    std::size_t end = line.find_first_of(" )", at);
    std::string path = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!path.empty() && std::strchr(":;,", path.back()) != nullptr) path.pop_back();
    paths.push_back(path);
  }
  return paths;
}

bool makeSocketAt(const std::string& hostPath) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (s < 0 || hostPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, hostPath.c_str(), hostPath.size() + 1);
  bool isMade = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return isMade;
}

void giveToRoot(const std::string& hostPath, mode_t mode) {
  ASSERT_EQ(0, lchown(hostPath.c_str(), 0, 0)) << hostPath;
  ASSERT_EQ(0, chmod(hostPath.c_str(), mode)) << hostPath;
}

// A messages area whose DOS path leaves room for no long name in it.
const std::string deepFolder = "BBS/MSGS/" + std::string(200, 'X');
const std::string deepArea = "C:\\BBS\\MSGS\\" + std::string(200, 'X');
const std::string longName = std::string(60, 'Y');

// What a row sets up beyond the board, kept until both programs ran.
struct Held {
  int lockHandle = -1;
  ~Held() {
    if (lockHandle >= 0) close(lockHandle);
  }
};

struct PredictCase {
  const char* name;
  int exitCode;              // the code both end with
  std::string problemPath;   // relative to the temporary folder, as a problem line names it ("": none)
  bool asUnprivileged;
  std::function<void(Board&, RunOptions&, Held&)> setUp;
  std::string words = "";    // what a problem line says besides, where it matters
};

const PredictCase predictCases[] = {
    {"a sound board", 0, "", false, [](Board&, RunOptions&, Held&) {}},
    {"an upload named WHAT?.TXT", 23, "c/BBS/GFILES/WHAT?.TXT", false,
     [](Board& b, RunOptions&, Held&) { writeFile(b.c("BBS/GFILES/WHAT?.TXT"), "what\r\n"); }},
    {"an upload named A:B.MSG", 23, "c/BBS/GFILES/TXTFILES/A:B.MSG", false,
     [](Board& b, RunOptions&, Held&) { writeFile(b.c("BBS/GFILES/TXTFILES/A:B.MSG"), "a\r\n"); }},
    {"an upload whose name holds a control byte", 23, "c/BBS/MSGS/BAD^A.MSG", false,
     [](Board& b, RunOptions&, Held&) { writeFile(b.c("BBS/MSGS/BAD\x01.MSG"), "bad\r\n"); }},
    {"a *.BAK whose DOS path passes 255", 23, "c/" + deepFolder + "/" + longName + ".BAK", false,
     [](Board& b, RunOptions&, Held&) {
       makeDirs(b.c(deepFolder));
       writeFile(b.c(deepFolder + "/" + longName + ".BAK"), "old\r\n");
       b.config[4] = deepArea;
       b.writeConfig();
     }},
    {"an upload whose DOS path passes 255", 23, "c/" + deepFolder + "/" + longName + ".MSG", false,
     [](Board& b, RunOptions&, Held&) {
       makeDirs(b.c(deepFolder));
       writeFile(b.c(deepFolder + "/" + longName + ".MSG"), "long\r\n");
       b.config[4] = deepArea;
       b.writeConfig();
     }},
    {"a FIFO at the log's name", 5, "b/KESTR541.LOG", false,
     [](Board& b, RunOptions&, Held&) { ASSERT_EQ(0, mkfifo(b.b("KESTR541.LOG").c_str(), 0644)); }},
    {"a socket at the log's name", 5, "b/KESTR541.LOG", false,
     [](Board& b, RunOptions&, Held&) { ASSERT_TRUE(makeSocketAt(b.b("KESTR541.LOG"))); }},
    {"a FIFO at the test file's name", 5, "b/Test.Txt", false,
     [](Board& b, RunOptions&, Held&) { ASSERT_EQ(0, mkfifo(b.b("Test.Txt").c_str(), 0644)); }},
    {"a socket at the test file's name", 5, "b/Test.Txt", false,
     [](Board& b, RunOptions&, Held&) { ASSERT_TRUE(makeSocketAt(b.b("Test.Txt"))); }},
    {"an area folder the run's user cannot read", 23, "c/BBS/MSGS", true,
     [](Board& b, RunOptions&, Held&) { giveToRoot(b.c("BBS/MSGS"), 0700); }},
    {"a file the run's user cannot read", 23, "c/BBS/USERS.DAT", true,
     [](Board& b, RunOptions&, Held&) { giveToRoot(b.c("BBS/USERS.DAT"), 0600); }},
    {"an archive link leading out of the drives", 23, "b/GFILES.ZIP", false,
     [](Board& b, RunOptions&, Held&) {
       makeDirs(b.tmp.path("elsewhere"));
       ASSERT_EQ(0, symlink(b.tmp.path("elsewhere/GFILES.ZIP").c_str(), b.b("GFILES.ZIP").c_str()));
     }},
    {"a drive-map file another user may write", 3, "maps/dosbox.conf", false,
     [](Board& b, RunOptions& o, Held&) {
       std::string file = b.tmp.path("maps/dosbox.conf");
       makeDirs(b.tmp.path("maps"));
       writeFile(file, "[autoexec]\r\nmount c " + b.c("") + "\r\nmount b " + b.b("") + "\r\nmount d " +
                           b.d("") + "\r\n");
       ASSERT_EQ(0, chmod(file.c_str(), 0666));
       o.drives = "@" + file;
     }},
    {"a drive map the run cannot read", 3, "", false,
     [](Board& b, RunOptions& o, Held&) { o.drives = "C=" + b.c("") + ";B=" + b.b("") + ";B=" + b.d(""); }},
    {"a test file left by another user", 5, "b/Test.Txt", true,
     [](Board& b, RunOptions&, Held&) {
       writeFile(b.b("Test.Txt"), "");
       giveToRoot(b.b("Test.Txt"), 0644);
     }},
    {"a run lock another run holds", 24, "b/" + runLockName, false,
     [](Board& b, RunOptions&, Held& held) {
       held.lockHandle = open(b.b(runLockName).c_str(), O_RDWR | O_CREAT, 0600);
       ASSERT_LE(0, held.lockHandle);
       ASSERT_EQ(0, flock(held.lockHandle, LOCK_EX | LOCK_NB));
     }},
    {"a run lock of another user", 5, "b/" + runLockName, true,
     [](Board& b, RunOptions&, Held&) {
       writeFile(b.b(runLockName), "");
       giveToRoot(b.b(runLockName), 0600);
     }},
    {"a Kestrel.Cfg with LF line ends", 3, "c/BBS/Kestrel.Cfg", false,
     [](Board& b, RunOptions&, Held&) {
       std::string text;
       for (const std::string& line : b.config) text += line + "\n";
       writeFile(b.c("BBS/Kestrel.Cfg"), text);
     },
     "): its line ends are LF, not CR LF, so a run reads its lines as one; in its folder, "
     "sed -i 's/\\r*$/\\r/' Kestrel.Cfg gives them CR LF, or kestrel-config makes it anew"},
};

TEST(RunnerCheckPredicts, EachBoardEndsAsTheCheckSaidAndTheRunNamesItsPaths) {
  bool canDropRights = whyNoUnprivilegedUser().empty();
  for (const PredictCase& k : predictCases) {
    SCOPED_TRACE(k.name);
    if (k.asUnprivileged && !canDropRights) continue;
    Board b;
    b.addAreas();
    b.writeConfig();
    RunOptions o = b.options();
    if (k.asUnprivileged) {
      openToUnprivileged(b.tmp, b.c(""), true);
      openToUnprivileged(b.tmp, b.b(""), true);
      o.asUnprivileged = true;
    }
    Held held;
    k.setUp(b, o, held);

    RunOptions check = o;
    check.args = {"--check", gfilesArg};
    RunResult checked = b.runAsIs(check);
    RunOptions run = o;
    run.args = {gfilesArg};
    RunResult r = b.runAsIs(run);

    EXPECT_EQ(k.exitCode, r.exitCode) << r.errors;
    EXPECT_EQ(r.exitCode, checked.exitCode) << checked.output << checked.errors;
    // Whatever the board holds, the report's lines are lines of text.
    for (char c : checked.output)
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c) << "\n" << checked.output;
    std::vector<std::string> problems = problemLines(checked.output);
    if (k.exitCode == 0) {
      EXPECT_EQ(std::vector<std::string>{}, problems);
      continue;
    }
    EXPECT_FALSE(problems.empty()) << checked.output;
    bool isNamed = false;
    for (const std::string& line : problems) {
      isNamed = isNamed || (line.find(b.tmp.path(k.problemPath)) != std::string::npos &&
                            line.find(k.words) != std::string::npos);
      for (const std::string& path : hostPathsIn(line, b.tmp.root))
        EXPECT_NE(std::string::npos, r.errors.find(path)) << path << "\n" << r.errors;
    }
    if (!k.problemPath.empty()) {
      EXPECT_TRUE(isNamed) << checked.output;
    }
  }
}

// Beyond its problems the check says what a run does with the board: the
// files in subfolders that no command takes (one note for each area, after
// the user entries have taken theirs), the *.BAK files it erases with
// their count, and every path as the run's programs show it, with one
// backslash between names even where the backup directory is a root.
TEST(RunnerCheckPredicts, ReportTellsWhatARunLeavesAndErases) {
  Board b;
  b.addAreas();
  b.config[0] = "B:\\";
  b.config[9] = "Y";
  writeFile(b.c("BBS/DOORS/GAME.EXE"), "game\r\n");        // taken by the user entry
  writeFile(b.c("BBS/DOORS/SAVES/GAME.SAV"), "saved\r\n");  // taken by nothing
  writeFile(b.c("BBS/DOORS/.hidden"), "not a DOS file\r\n");
  writeFile(b.c("BBS/GFILES/TXTFILES/OLD/NEWS.TXT"), "old news\r\n");
  writeFile(b.c("BBS/GFILES/TXTFILES/OLD/LOGON.MSG"), "old logon\r\n");
  b.writeConfig("BBSUTILS.ZIP\r\nC:\\BBS\\DOORS\\*.EXE\r\n");
  RunOptions o = b.options();
  o.args = {"--check", gfilesArg};
  RunResult r = b.runAsIs(o);
  EXPECT_EQ(0, r.exitCode) << r.output;
  const std::string leftWords = " into no archive: a run archives an area's own files, not its subfolders";
  for (const std::string& line : std::vector<std::string>{
           "note: 1 file in the subfolders of C:\\BBS (" + b.c("BBS") + ") goes" + leftWords,
           "note: 2 files in the subfolders of C:\\BBS\\GFILES\\TXTFILES (" + b.c("BBS/GFILES/TXTFILES") +
               ") go" + leftWords,
           "  2 *.BAK files emptied and erased before archiving (not kept): ORB.BAK, USERS.BAK",
           "  8 files go into B:\\BBSFILES.ZIP",  // Kestrel.Cfg too
           "  7 files go into B:\\ALT-TEXT.ZIP",
           "  archive B:\\ALT-TEXT.ZIP: not there yet; a run makes it",
           "user entries: on, archive B:\\BBSUTILS.ZIP",
           "  entry C:\\BBS\\DOORS\\*.EXE: 1 file",
           "log: B:\\KESTR541.LOG, written anew by a run",
       })
    EXPECT_NE(std::string::npos, r.output.find("\n" + line + "\n")) << line << "\n" << r.output;
  std::size_t notes = 0;
  for (std::size_t at = r.output.find("\nnote: "); at != std::string::npos; at = r.output.find("\nnote: ", at + 1))
    ++notes;
  EXPECT_EQ(2u, notes) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("\\\\")) << r.output;

  // The run ends as the check said, and leaves those files out.
  o.args = {gfilesArg};
  EXPECT_EQ(0, b.runAsIs(o).exitCode);
  std::vector<std::string> utils = zipMembers(b.b("BBSUTILS.ZIP"));
  EXPECT_EQ(std::vector<std::string>{"GAME.EXE"}, utils);
}

// The fix the check shows for LF line ends makes the file the one the
// creator writes, also where only some lines lost their CR.
TEST(RunnerCheckPredicts, TheFixShownForLfLineEndsGivesTheFileCrLf) {
  for (std::size_t crLines : {std::size_t(0), std::size_t(4)}) {
    SCOPED_TRACE(std::to_string(crLines) + " lines with CR LF");
    Board b;
    b.addAreas();
    std::string text;
    for (std::size_t i = 0; i < b.config.size(); ++i) text += b.config[i] + (i < crLines ? "\r\n" : "\n");
    writeFile(b.c("BBS/Kestrel.Cfg"), text);
    int status = -1;
    shellOutput("cd " + shellQuote(b.c("BBS")) + " && sed -i 's/\\r*$/\\r/' Kestrel.Cfg", &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(b.configText(), readFile(b.c("BBS/Kestrel.Cfg")));
    RunOptions o = b.options();
    o.args = {"--check", gfilesArg};
    RunResult r = b.runAsIs(o);
    EXPECT_EQ(0, r.exitCode) << r.output;
  }
}

}  // namespace
