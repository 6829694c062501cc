// Where the archiver may put and take an archive: only inside the drives
// (a link at the archive's name is followed there and nowhere else), only
// from a regular file, without ever waiting on one, and with nothing of the
// operator's removed beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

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

}  // namespace
