// Starting a program: how the child ended, and a file without a "#!" line
// is never handed to a shell.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos_error.h"
#include "host.h"

namespace fs = std::filesystem;

namespace {

// Starts small children through hostRun and checks the two fields of its result together: `end`
// says how the child finished, and `code` is then an exit status, a signal number or a DOS error.
TEST(HostRun, TellsHowTheChildEnded) {
  HostRunResult exited = hostRun("/bin/sh", {"sh", "-c", "exit 7"});
  EXPECT_EQ(ChildEnd::exited, exited.end);
  EXPECT_EQ(7, exited.code);
  HostRunResult killed = hostRun("/bin/sh", {"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(ChildEnd::killed, killed.end);
  EXPECT_EQ(SIGTERM, killed.code);
  HostRunResult missing = hostRun("/nonexistent/program", {"program"});
  EXPECT_EQ(ChildEnd::notStarted, missing.end);
  EXPECT_EQ(errorFileNotFound, missing.code);
}

TEST(HostRun, NeverHandsAFileWithoutAShebangLineToAShell) {
  char pattern[] = "/tmp/kestrel-unit-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string script = dir + "/script";
  {
    // The block closes the stream before the run; Linux will not execute a file still open for
    // writing.
    std::ofstream out(script);
    out << "exit 3\n";
  }
  chmod(script.c_str(), 0755);
  // A shell would have run the text and ended with 3.
  EXPECT_EQ(ChildEnd::notStarted, hostRun(script, {"script"}).end);
  EXPECT_FALSE(hostIsRunnable(script));
  fs::remove_all(dir);
}

}  // namespace
