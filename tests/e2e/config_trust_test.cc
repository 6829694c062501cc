// kestrel-config as the only keeper of a board's configuration: a creator
// killed at any dialog never stops the next one, a creator still running
// keeps its temporary file, files of the operator's beside Kestrel.Cfg stay
// as they are whatever their names, a replaced Kestrel.Cfg keeps its owner
// and permission bits, and the new file is on the disk before the creator
// says it is done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "config_support.h"

namespace {

const std::string earlierConfig = "D:\r\nC:\\OLD\r\n----\r\n";
// What every default and question 0 answered N write.
const std::string defaultConfigN =
    crlf({"B:", "C:\\BBS", "C:\\BBS\\GFILES", "C:\\BBS\\GFILES\\TXTFILES", "C:\\BBS\\MSGS", "ALL",
          "Y", "KESTR541.LOG", "Y", "N"});

// The names in the start-up directory that are not in `known`.
std::vector<std::string> namesBesides(const CreatorBoard& board, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const std::string& name : board.startDirNames())
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  return others;
}

struct Dialog {
  const char* name;
  std::string keys;       // the keys that lead to it; the input then stays open
  std::string waitingAt;  // in the transcript once it waits
};

const Dialog dialogs[] = {
    {"the first question", "", "Default=[B:]> "},
    {"a confirmation", answer("").substr(0, 1), "[Spacebar] to try again... "},
    {"the review menu", firstPass("n"), "or [Edit Answers"},
    // By then the first lines are in the temporary file.
    {"the entries dialog", firstPass("") + answer("") + escKey + "c:\\one\n",
     "{\"e\":\"line\",\"s\":\"c:\\\\one\"}"},
};

// Runs the creator up to `dialog` and sends it `signalNumber` there.
RunResult signalAt(const CreatorBoard& board, const Dialog& dialog, int signalNumber, bool& sent) {
  RunOptions o = board.options(dialog.keys);
  o.holdInputOpen = true;
  std::string waitingAt = dialog.waitingAt;
  sent = false;
  o.whileRunning = [&sent, waitingAt, signalNumber](const RunningProgram& p) {
    if (!sent && p.transcriptHas(waitingAt)) sent = kill(p.pid, signalNumber) == 0;
  };
  return runProgram(o);
}

TEST(CreatorTrust, CreatorsKilledAtAnyDialogNeverStopTheNextOne) {
  // More kills than there ever were spare names, each at another dialog.
  // SIGKILL leaves the temporary file; the next creator removes it.
  CreatorBoard board;
  writeFile(board.configPath(), earlierConfig);
  for (int round = 0; round < 14; ++round) {
    const Dialog& dialog = dialogs[round % 4];
    SCOPED_TRACE(std::to_string(round) + ": " + dialog.name);
    bool sent = false;
    RunResult r = signalAt(board, dialog, SIGKILL, sent);
    ASSERT_TRUE(sent) << r.output;
    EXPECT_EQ(128 + SIGKILL, r.exitCode);
    EXPECT_EQ(earlierConfig, board.config());
    // The one left over is hidden from the DOS side; the earlier ones are gone.
    std::vector<std::string> left = namesBesides(board, {"Kestrel.Cfg"});
    EXPECT_TRUE(left.size() == 1 && left[0][0] == '.') << testing::PrintToString(left);
  }
  RunResult r = board.run(firstPass("n") + escKey);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ(defaultConfigN, board.config());
  EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
}

TEST(CreatorTrust, EverySignalThatEndsTheCreatorRemovesItsTemporaryFile) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Dialog& dialog : {dialogs[2], dialogs[3]}) {
      SCOPED_TRACE(std::string(dialog.name) + ", signal " + std::to_string(signalNumber));
      CreatorBoard board;
      writeFile(board.configPath(), earlierConfig);
      bool sent = false;
      RunResult r = signalAt(board, dialog, signalNumber, sent);
      ASSERT_TRUE(sent);
      EXPECT_EQ(255, r.exitCode) << r.output;
      EXPECT_NE(std::string::npos, r.output.find("^C"));
      EXPECT_EQ(earlierConfig, board.config());
      EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
    }
  }
}

TEST(CreatorTrust, ALiveCreatorsTemporaryFileIsLockedAndLeftAlone) {
  // The first creator waits in its review menu, in a terminal, while a second
  // one runs to its end in the same directory; then the first is finished
  // with Esc and its file must still be there to take Kestrel.Cfg's place.
  CreatorBoard board;
  writeFile(board.configPath(), earlierConfig);
  RunOptions first;
  first.inTerminal = true;
  first.program = "kestrel-config";
  first.workDir = board.startDir();
  first.drives = "C=" + board.c();
  first.withComspec = false;
  first.timeoutSeconds = 60;
  for (char ch : firstPass("n")) first.input += ch == '\n' ? '\r' : ch;

  bool isDone = false;
  std::vector<std::string> heldDuring, heldAfter;
  bool wasLocked = false;
  RunResult second;
  first.whileRunning = [&](const RunningProgram& p) {
    if (isDone || !p.transcriptHas("or [Edit Answers")) return;
    isDone = true;
    heldDuring = namesBesides(board, {"Kestrel.Cfg"});
    if (heldDuring.size() == 1) {
      int fd = open((board.startDir() + "/" + heldDuring[0]).c_str(), O_RDONLY);
      wasLocked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (fd >= 0) close(fd);
    }
    second = board.run(answer("d:") + defaults(8) + answer("n") + escKey);
    heldAfter = namesBesides(board, {"Kestrel.Cfg"});
    if (write(p.terminal, escKey, 1) != 1) ADD_FAILURE() << "Esc not typed";
  };
  RunResult r = runProgram(first);
  ASSERT_TRUE(isDone) << r.output;
  ASSERT_EQ(1u, heldDuring.size());
  EXPECT_EQ('.', heldDuring[0][0]) << heldDuring[0];
  EXPECT_TRUE(wasLocked);
  EXPECT_EQ(0, second.exitCode) << second.output;
  EXPECT_EQ(heldDuring, heldAfter);
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ(defaultConfigN, board.config());
  EXPECT_EQ(std::vector<std::string>{"Kestrel.Cfg"}, board.startDirNames());
}

TEST(CreatorTrust, OperatorFilesOfAnyNameNeitherStopItNorChange) {
  // Every name the creator ever used for its temporary file, a backup, and
  // hidden names close to its own: none of them is the creator's to take.
  CreatorBoard board;
  std::vector<std::string> theirs = {"KESTREL.$$$", "KESTREL.BAK", ".Kestrel.Cfg.backup",
                                     ".Kestrel.Cfg.new-", ".Kestrel.Cfg.new-ABCDEFGHI",
                                     ".kestrel.cfg.new-ABCDEFGH"};
  for (char digit = '0'; digit <= '9'; ++digit)
    theirs.push_back(std::string("KESTREL") + digit + ".$$$");
  for (const std::string& name : theirs) writeFile(board.startDir() + "/" + name, name + " data");
  // Things that are not regular files, even at a name the creator could have
  // made: a link to a file elsewhere, a directory and a FIFO.
  writeFile(board.dir.path("elsewhere.txt"), "not the board's");
  std::string linkName = ".Kestrel.Cfg.new-LINKLINK";
  ASSERT_EQ(0, symlink(board.dir.path("elsewhere.txt").c_str(),
                       (board.startDir() + "/" + linkName).c_str()));
  std::string dirName = ".Kestrel.Cfg.new-DIRECTRY";
  makeDirs(board.startDir() + "/" + dirName);
  // A FIFO must not even be opened: that could block the creator for good.
  std::string fifoName = ".Kestrel.Cfg.new-FIFOFIFO";
  ASSERT_EQ(0, mkfifo((board.startDir() + "/" + fifoName).c_str(), 0644));
  writeFile(board.configPath(), earlierConfig);

  RunResult r = board.run(firstPass("n") + escKey);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ(defaultConfigN, board.config());
  for (const std::string& name : theirs)
    EXPECT_EQ(name + " data", readFile(board.startDir() + "/" + name)) << name;
  EXPECT_EQ("not the board's", readFile(board.startDir() + "/" + linkName));
  std::vector<std::string> names = theirs;
  for (const std::string& name : {linkName, dirName, fifoName, std::string("Kestrel.Cfg")})
    names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, board.startDirNames());
}

struct ModeCase {
  const char* name;
  bool hasEarlier;
  mode_t earlierMode;
  mode_t expectedMode;
};

TEST(CreatorTrust, AReplacedConfigurationKeepsItsModeAndOwnerANewOneGetsTheDefaults) {
  const ModeCase cases[] = {
      {"private", true, 0600, 0600},
      {"group may read", true, 0640, 0640},
      {"everyone may write", true, 0666, 0666},
      {"set-group-id", true, 02664, 02664},
      {"no earlier file", false, 0, 0644},
  };
  mode_t saved = umask(022);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CreatorBoard board;
    if (c.hasEarlier) {
      writeFile(board.configPath(), earlierConfig);
      ASSERT_EQ(0, chmod(board.configPath().c_str(), c.earlierMode));
    }
    RunResult r = board.run(firstPass("n") + escKey);
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(defaultConfigN, board.config());
    struct stat st;
    ASSERT_EQ(0, stat(board.configPath().c_str(), &st));
    EXPECT_EQ(c.expectedMode, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
  }
  umask(saved);
}

TEST(CreatorTrust, AsRootAReplacedConfigurationKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  CreatorBoard board;
  writeFile(board.configPath(), earlierConfig);
  ASSERT_EQ(0, chown(board.configPath().c_str(), 4321, 4322));
  ASSERT_EQ(0, chmod(board.configPath().c_str(), 0640));
  RunResult r = board.run(firstPass("n") + escKey);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ(defaultConfigN, board.config());
  struct stat st;
  ASSERT_EQ(0, stat(board.configPath().c_str(), &st));
  EXPECT_EQ(4321u, st.st_uid);
  EXPECT_EQ(4322u, st.st_gid);
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

// Where strace is and whether it may trace here (a container may forbid
// ptrace): "" when it can.
std::string whyNoTrace(std::string& strace) {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace"})
    if (access(candidate, X_OK) == 0) strace = candidate;
  if (strace.empty()) return "strace is not installed";
  if (std::system((strace + " -o /dev/null true >/dev/null 2>&1").c_str()) != 0)
    return "strace cannot trace a process here";
  return "";
}

// The index of the first line at or after `from` that holds all of `parts`,
// or -1.
int lineWith(const std::vector<std::string>& lines, const std::vector<std::string>& parts, int from) {
  for (int i = std::max(from, 0); i < int(lines.size()); ++i) {
    bool all = true;
    for (const std::string& part : parts)
      all = all && lines[std::size_t(i)].find(part) != std::string::npos;
    if (all) return i;
  }
  return -1;
}

TEST(CreatorTrust, TheNewFileIsFlushedBeforeTheRenameAndTheDirectoryAfter) {
  std::string strace;
  if (std::string why = whyNoTrace(strace); !why.empty()) GTEST_SKIP() << why;
  CreatorBoard board;
  writeFile(board.configPath(), earlierConfig);
  std::string tracePath = board.dir.path("trace.txt");
  RunOptions o = board.options(firstPass("n") + escKey);
  o.program = strace;
  o.args = {"-f", "-y", "-o", tracePath, "-e",
            "trace=openat,fsync,fdatasync,rename,renameat,renameat2", binPath("kestrel-config")};
  // A sanitizer build's leak check cannot run under a tracer.
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  RunResult r = runProgram(o);
  ASSERT_EQ(0, r.exitCode) << r.output << r.errors;
  EXPECT_EQ(defaultConfigN, board.config());

  std::vector<std::string> lines;
  std::istringstream trace(readFile(tracePath));
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  // The rename onto Kestrel.Cfg names the temporary file it takes.
  int renamed = lineWith(lines, {"rename", "/Kestrel.Cfg\"", "= 0"}, 0);
  ASSERT_GE(renamed, 0) << readFile(tracePath);
  std::string line = lines[std::size_t(renamed)];
  std::size_t from = line.find('"') + 1;
  std::string temporary = line.substr(from, line.find('"', from) - from);
  std::string temporaryName = std::filesystem::path(temporary).filename().string();
  ASSERT_NE("Kestrel.Cfg", temporaryName);
  // strace names a descriptor by its path with every link resolved.
  std::string startDir = std::filesystem::canonical(board.startDir()).string();

  // fsync of a descriptor on the temporary file comes before the rename;
  // fsync of the directory comes after it.
  int fileSync = lineWith(lines, {"fsync(", "<" + startDir + "/" + temporaryName + ">)", "= 0"}, 0);
  EXPECT_TRUE(fileSync >= 0 && fileSync < renamed)
      << "no fsync of " << temporaryName << " before the rename\n" << readFile(tracePath);
  EXPECT_GT(lineWith(lines, {"fsync(", "<" + startDir + ">)", "= 0"}, renamed), renamed)
      << "no fsync of the directory after the rename\n" << readFile(tracePath);
}

}  // namespace
