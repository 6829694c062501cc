// The run lock is the backup folder's own: a hidden file inside it that only
// a user who may write the folder can make, so no other local user can keep
// a run from starting, and every way to the folder (a bind mount, a name in
// another case) meets the one lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "runner_board.h"

namespace {

// A COMSPEC that holds every command until `release` exists, having noted
// that it started.
struct HeldInterpreter {
  explicit HeldInterpreter(const TempDir& tmp)
      : script(tmp.path("held.sh")), started(tmp.path("held.started")), release(tmp.path("release")) {
    writeScript(script, "touch " + shellQuote(started) + "\nn=0\nwhile [ ! -e " + shellQuote(release) +
                            " ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\nexec " +
                            shellQuote(binPath("doscmd")) + " \"$@\"\n");
  }
  bool isHolding() const { return fileExists(started); }
  void letGo() const { writeFile(release, ""); }
  std::string script, started, release;
};

std::string realPathOf(const std::string& hostPath) {
  char buffer[PATH_MAX];
  return realpath(hostPath.c_str(), buffer) != nullptr ? buffer : hostPath;
}

// Where a lock of this folder used to be: /run/lock, named after the path
// with "/" as "-" and every other byte but letters, digits, "_" and "."
// as \xNN.
std::string formerLockPath(const std::string& hostDir) {
  std::string inner = realPathOf(hostDir);
  while (!inner.empty() && inner.front() == '/') inner.erase(0, 1);
  while (!inner.empty() && inner.back() == '/') inner.pop_back();
  std::string name;
  for (unsigned char c : inner) {
    if (c == '/') {
      name += '-';
    } else if (std::isalnum(c) || c == '_' || (c == '.' && !name.empty())) {
      name += char(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      name += escaped;
    }
  }
  return "/run/lock/kestrel-" + name + ".lock";
}

struct stat statOf(const std::string& hostPath) {
  struct stat st = {};
  lstat(hostPath.c_str(), &st);
  return st;
}

}  // namespace

TEST(RunnerLock, AnotherUserHoldingAFileWhereTheLockWasStopsNoRun) {
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  if (access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock cannot be written here";
  Board board;
  board.addAreas();
  board.config[8] = "N";
  makeDirs(board.b(""));
  // Made by nobody and held, as any local user could.
  std::string former = formerLockPath(board.b(""));
  int held = open(former.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_LE(0, held) << former;
  ASSERT_EQ(0, fchown(held, uid_t(unprivilegedUid()), gid_t(unprivilegedGid())));
  ASSERT_EQ(0, flock(held, LOCK_EX));

  RunResult r = board.run();
  close(held);
  unlink(former.c_str());
  EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
  EXPECT_EQ("", r.errors);
  // The lock is in the folder, root's as the folder is, and open to no one
  // else.
  struct stat lock = statOf(board.b(runLockName));
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(0600u, lock.st_mode & 07777);
  EXPECT_EQ(0u, lock.st_uid);
  std::vector<std::string> members = zipMembers(board.b("BBSFILES.ZIP"));
  EXPECT_EQ(members.end(), std::find(members.begin(), members.end(), runLockName));
}

TEST(RunnerLock, ARunAsRootGivesTheLockToTheFoldersOwnerWhoseRunsMeetIt) {
  // The board user's run while root's is held in its first command: it
  // opens the lock and is stopped by it, rather than failing to open it.
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  Board board;
  board.addAreas();
  board.config[8] = "N";
  makeDirs(board.b(""));
  openToUnprivileged(board.tmp, board.c(""), true);
  openToUnprivileged(board.tmp, board.b(""), true);
  HeldInterpreter held(board.tmp);
  RunOptions o = board.options();
  o.env = {"COMSPEC=" + held.script};
  RunOptions asOwner = board.options();
  asOwner.asUnprivileged = true;

  auto ownersRun = std::make_shared<RunResult>();
  auto lock = std::make_shared<struct stat>();
  auto firstPid = std::make_shared<int>(0);
  o.whileRunning = [&, ownersRun, lock, firstPid](const RunningProgram& p) {
    if (*firstPid != 0 || !held.isHolding()) return;
    *firstPid = p.pid;
    *lock = statOf(board.b(runLockName));
    *ownersRun = board.RunnerBoard::runAsIs(asOwner);
    held.letGo();
  };
  board.writeConfig();
  RunResult r = runProgram(o);
  ASSERT_NE(0, *firstPid);
  EXPECT_EQ(uid_t(unprivilegedUid()), lock->st_uid);
  EXPECT_EQ(0600u, lock->st_mode & 07777);
  EXPECT_EQ(24, ownersRun->exitCode) << ownersRun->output << ownersRun->errors;
  EXPECT_NE(std::string::npos, ownersRun->errors.find(": cannot take the run lock: another run (process " +
                                       std::to_string(*firstPid) + ") is backing up to "))
      << ownersRun->errors;
  EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
}

TEST(RunnerLock, OneFolderReachedThroughABindMountMeetsOneLock) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root here";
  int status = -1;
  shellOutput("unshare -rm true", &status);
  if (status != 0) GTEST_SKIP() << "unshare -rm is not allowed here";
  Board first;
  first.addAreas();
  first.config[8] = "N";
  HeldInterpreter held(first.tmp);
  RunOptions o = first.options();
  o.env = {"COMSPEC=" + held.script};

  // The second run's B: is another folder, on which the first run's backup
  // folder is mounted in the second run's own mount namespace.
  RunnerSite second;
  std::string mountPoint = second.tmp.path("elsewhere");
  makeDirs(mountPoint);
  second.drives = "C=" + second.c("") + ";B=" + mountPoint;
  second.writeConfig();
  RunOptions o2 = second.options();
  o2.program = "/usr/bin/unshare";
  o2.args = {"-rm", "sh", "-c", "mount --bind \"$1\" \"$2\" && exec \"$3\"", "sh", first.b(""),
             mountPoint, binPath("kestrel")};
  o2.workDir = second.startDir;
  o2.drives = second.drives;

  auto secondRun = std::make_shared<RunResult>();
  auto done = std::make_shared<bool>(false);
  auto firstPid = std::make_shared<int>(0);
  o.whileRunning = [&, secondRun, done, firstPid](const RunningProgram& p) {
    if (*done || !held.isHolding()) return;
    *done = true;
    *firstPid = p.pid;
    *secondRun = runProgram(o2);
    held.letGo();
  };
  first.writeConfig();
  RunResult r = runProgram(o);
  ASSERT_TRUE(*done);
  EXPECT_EQ(24, secondRun->exitCode) << secondRun->output << secondRun->errors;
  EXPECT_NE(std::string::npos, secondRun->errors.find(": cannot take the run lock: another run (process " +
                                       std::to_string(*firstPid) + ") is backing up to "))
      << secondRun->errors;
  EXPECT_FALSE(hasText(*secondRun, "Verifying drive..."));
  EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
}

TEST(RunnerLock, NamesOfAFolderNotThereYetInAnotherCaseMeetOneLock) {
  // The first run, with its pauses, is still at the destination check when
  // the second starts, over B:\nightly where it names B:\NIGHTLY.
  RunnerSite first;
  first.config[0] = "B:\\NIGHTLY";
  RunOptions o = first.options();
  o.fast = false;
  RunnerSite second;
  second.drives = "C=" + second.c("") + ";B=" + first.b("");
  second.config[0] = "B:\\nightly";

  auto secondRun = std::make_shared<RunResult>();
  auto done = std::make_shared<bool>(false);
  o.whileRunning = [&, secondRun, done](const RunningProgram& p) {
    if (*done || !p.transcriptHas("Verifying drive...")) return;
    *done = true;
    *secondRun = second.run();
    kill(p.pid, SIGTERM);
  };
  RunResult r = first.run(o);
  ASSERT_TRUE(*done);
  EXPECT_EQ(24, secondRun->exitCode) << secondRun->output << secondRun->errors;
  EXPECT_NE(std::string::npos, secondRun->errors.find(": cannot take the run lock: another run")) << secondRun->errors;
  EXPECT_EQ(std::vector<std::string>{"NIGHTLY"}, dirNames(first.b("")));
  EXPECT_EQ(255, r.exitCode) << r.output;
}

TEST(RunnerLock, ALockThisUserCannotOpenEndsTheRunNamingItsOwner) {
  // A backup folder anyone may write, whose owner's lock is closed to
  // others: the run does not go on unguarded beside the owner's.
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  RunnerSite site;
  makeDirs(site.b(""));
  openToUnprivileged(site.tmp, site.c(""), false);
  openToUnprivileged(site.tmp, site.b(""), false);
  ASSERT_EQ(0, chmod(site.b("").c_str(), 0777));
  std::string lock = site.b(runLockName);
  writeFile(lock, "");
  ASSERT_EQ(0, chmod(lock.c_str(), 0600));

  RunOptions o = site.options();
  o.asUnprivileged = true;
  RunResult r = site.run(o);
  EXPECT_EQ(5, r.exitCode) << r.output << r.errors;
  EXPECT_EQ("kestrel: B:\\" + runLockName + " (" + lock +
                "): cannot open the run lock: permission denied (owned by root, mode 0600); run as "
                "root; nothing was changed\n",
            r.errors);
  EXPECT_FALSE(hasText(r, "Verifying drive..."));
  EXPECT_EQ(std::vector<std::string>{runLockName}, dirNames(site.b("")));
}

TEST(RunnerLock, ALockThatIsASecondNameOfAnotherFileIsNeverGivenAway) {
  // The backup folder's owner makes the lock's name a hard link to a file
  // of root's: root's run must not give that file to the folder's owner.
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  RunnerSite site;
  makeDirs(site.b(""));
  openToUnprivileged(site.tmp, site.b(""), true);
  std::string secret = site.tmp.path("secret");
  writeFile(secret, "root's own");
  ASSERT_EQ(0, chmod(secret.c_str(), 0640));
  std::string lock = site.b(runLockName);
  ASSERT_EQ(0, link(secret.c_str(), lock.c_str()));

  RunResult r = site.run();
  EXPECT_EQ(5, r.exitCode) << r.output << r.errors;
  EXPECT_TRUE(contains(r.errors, lock + "): cannot open the run lock: another name of a file elsewhere (a hard link); remove it"))
      << r.errors;
  struct stat st;
  ASSERT_EQ(0, stat(secret.c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ("root's own", readFile(secret));
}
