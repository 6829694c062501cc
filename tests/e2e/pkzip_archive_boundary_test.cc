// Where the archiver may put and take an archive: only inside the drives
// (a link at the archive's name is followed there and nowhere else), only
// from a regular file, without ever waiting on one, and with nothing of the
// operator's removed beside it.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "runner_board.h"

namespace {

using Names = std::vector<std::string>;

RunResult pkzip(const ArchiveBoard& board, std::vector<std::string> args, const std::string& workDir,
                int timeoutSeconds = 60) {
  RunOptions o = pkzipOptions(board.drives, std::move(args), workDir);
  o.timeoutSeconds = timeoutSeconds;
  return runProgram(o);
}

std::string linkText(const std::string& hostPath) {
  std::error_code error;
  return std::filesystem::read_symlink(hostPath, error).string();
}

TEST(PkzipArchiveLinks, ALinkIsFollowedInsideTheDrivesAndRefusedEverywhereElse) {
  // Each run ends within seconds: one that waits on a FIFO, or goes round
  // for ever, is killed at the time limit and fails.
  struct Case {
    const char* what;
    const char* target;  // relative to the temporary folder; b/ is drive B:
    int exitCode;
    const char* said;    // in the report, after the link's DOS name
  };
  const Case cases[] = {
      {"a ZIP file outside every drive", "outside/GFILES.ZIP", 14, "outside every drive"},
      {"a FIFO outside every drive", "outside/PIPE", 14, "outside every drive"},
      {"a FIFO inside a drive", "b/MEDIUM/PIPE", 14, "not a regular file"},
      {"a directory inside a drive", "b/MEDIUM", 14, "not a regular file"},
      {"a file inside a drive that is not there yet", "b/MEDIUM/GFILES.ZIP", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBoard board;
    std::string bbs = board.c + "/BBS";
    writeFile(bbs + "/NEW.TXT", "tonight's file");
    makeDirs(board.dir.path("outside"));
    makeDirs(board.b + "/MEDIUM");
    // Someone else's archive, readable by its owner only.
    std::string outsideZip = board.dir.path("outside/GFILES.ZIP");
    writeFile(board.dir.path("outside/SECRET.TXT"), "not the board's");
    ASSERT_EQ(0, runProgram(pkzipOptions("C=" + board.dir.path("outside"), {"-a", "GFILES.ZIP", "SECRET.TXT"},
                                         board.dir.path("outside")))
                     .exitCode);
    ASSERT_EQ(0, chmod(outsideZip.c_str(), 0600));
    std::string secretBytes = readFile(outsideZip);
    ASSERT_EQ(0, mkfifo(board.dir.path("outside/PIPE").c_str(), 0666));
    ASSERT_EQ(0, mkfifo(board.dir.path("b/MEDIUM/PIPE").c_str(), 0666));
    std::string target = board.dir.path(c.target);
    std::string link = board.b + "/GFILES.ZIP";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));

    RunResult r = pkzip(board, {"-u", "-b", "B:\\GFILES.ZIP", "NEW.TXT"}, bbs, 15);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
    // The link is left as it is, whatever happened.
    EXPECT_EQ(target, linkText(link));
    EXPECT_EQ(secretBytes, readFile(outsideZip));
    EXPECT_EQ((Names{"GFILES.ZIP", "PIPE", "SECRET.TXT"}), folderNames(board.dir.path("outside")));
    if (c.exitCode == 0) {
      // The new archive went where the link leads, beside nothing else.
      EXPECT_EQ((Names{"GFILES.ZIP", "PIPE"}), folderNames(board.b + "/MEDIUM"));
      EXPECT_EQ((Names{"NEW.TXT"}), zipMembers(target));
      EXPECT_TRUE(zipTestsClean(target));
    } else {
      EXPECT_TRUE(contains(r.output, "Error: B:\\GFILES.ZIP is a link to " + target + ", " + c.said)) << r.output;
      EXPECT_EQ((Names{"PIPE"}), folderNames(board.b + "/MEDIUM"));
      EXPECT_EQ((Names{"GFILES.ZIP", "MEDIUM"}), folderNames(board.b));
    }
  }
}

// A USB disk as a sysop's desktop mounts it: exFAT through FUSE, which has
// neither hard links nor a rename that refuses a taken name. Made from an
// image on a loop device over `mountPoint`, and taken away again at the end.
struct ExfatDisk {
  std::string device, mountPoint;
  std::string whyNot;  // "" once mounted
  ExfatDisk(const TempDir& tmp, const std::string& at) : mountPoint(at) {
    if (geteuid() != 0) {
      whyNot = "not root: no loop device can be set up";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      whyNot = "no /dev/fuse";
      return;
    }
    for (const char* tool : {"losetup", "mkfs.exfat", "mount.exfat-fuse"})
      if (shellOutput(std::string("command -v ") + tool).empty()) {
        whyNot = std::string(tool) + " is not installed (scripts/install-deps adds exfat-fuse and exfatprogs)";
        return;
      }
    std::string image = tmp.path("exfat.img");
    int status = -1;
    shellOutput("truncate -s 64M " + shellQuote(image) + " && mkfs.exfat " + shellQuote(image) + " >/dev/null 2>&1",
                &status);
    if (status != 0) {
      whyNot = "mkfs.exfat failed";
      return;
    }
    device = shellOutput("losetup -f --show " + shellQuote(image) + " 2>/dev/null");
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (device.empty()) {
      whyNot = "no loop device could be set up here";
      return;
    }
    shellOutput("mount.exfat-fuse " + shellQuote(device) + " " + shellQuote(mountPoint) + " >/dev/null 2>&1", &status);
    if (status != 0) whyNot = "mount.exfat-fuse could not mount the loop device here";
  }
  ~ExfatDisk() {
    if (whyNot.empty()) shellOutput("umount " + shellQuote(mountPoint) + " 2>/dev/null");
    if (!device.empty()) shellOutput("losetup -d " + shellQuote(device) + " 2>/dev/null");
  }
};

TEST(PkzipArchiveDisks, AWholeRunBacksUpToADiskWithoutHardLinksOrANoReplaceRename) {
  // The first night makes every archive, the second updates them.
  RunnerBoard board(boardPreset);
  board.addAreas();
  ExfatDisk disk(board.tmp, board.b(""));
  if (!disk.whyNot.empty()) GTEST_SKIP() << disk.whyNot;
  const char* const archives[] = {"BBSFILES.ZIP", "GFILES.ZIP", "ALT-TEXT.ZIP", "BBS-MSGS.ZIP"};
  for (const char* night : {"first", "second"}) {
    SCOPED_TRACE(night);
    bool isSecond = std::string(night) == "second";
    if (isSecond) {
      writeFile(board.c("BBS/USERS.DAT"), "changed since");
      setMtime(board.c("BBS/USERS.DAT"), (long long)time(nullptr) + 60);
    }
    RunResult r = board.run(board.options());
    EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
    for (const char* name : archives) {
      EXPECT_TRUE(zipTestsClean(board.b(name))) << name;
      EXPECT_FALSE(zipMembers(board.b(name)).empty()) << name;
    }
    if (isSecond) {
      EXPECT_EQ("changed since", zipEntryBytes(board.b("BBSFILES.ZIP"), "USERS.DAT"));
    }
  }
}

}  // namespace
