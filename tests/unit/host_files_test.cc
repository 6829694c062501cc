// The host's file procedures: locks, FIFOs and devices that are never
// opened as files, and the read-only rule at the open itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dos_file.h"
#include "drive_map_fixture.h"
#include "host.h"

TEST_F(DriveMap, ALockIsHeldUntilItsHandleCloses) {
  hostWrite("c/LOCK", "");
  std::string path = root + "/c/LOCK";
  int first = -1, second = -1;
  ASSERT_EQ(0, hostOpenRead(path, first));
  ASSERT_EQ(0, hostOpenRead(path, second));
  EXPECT_EQ(0, hostTryLock(first));
  EXPECT_EQ(errorAccessDenied, hostTryLock(second));
  hostClose(first);
  EXPECT_EQ(0, hostTryLock(second));
  hostClose(second);
}

TEST_F(DriveMap, FifosAndDevicesAreFilesThatCannotBeOpened) {
  alarm(20);  // an open that blocks ends the test instead of hanging it
  ASSERT_EQ(0, mkfifo((root + "/c/TEST.TXT").c_str(), 0666));
  TextFile file;
  createTextFile(file, S("TEST.TXT"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError()) << "no reader: ENXIO is not 152";
  openTextFile(file, S("TEST.TXT"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  RecordFile records;
  openRecordFile(records, S("TEST.TXT"), 132, Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  // With a reader the FIFO opens at once, and is refused for what it is.
  int reader = open((root + "/c/TEST.TXT").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  createTextFile(file, S("TEST.TXT"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  int handle = -1;
  EXPECT_EQ(errorAccessDenied, hostOpenWrite(root + "/c/TEST.TXT", true, handle));
  close(reader);

  EXPECT_EQ(errorAccessDenied, hostOpenRead("/dev/null", handle));
  ASSERT_EQ(0, hostOpenReadWrite("/dev/null", handle)) << "the interpreter's NUL";
  hostClose(handle);
  alarm(0);
}

TEST(HostFiles, ADeviceWhereAFileIsExpectedIsNeverOpened) {
  // Opening a device may already do something: a terminal opened by a
  // process without one (a service leads a session of its own and has
  // none) becomes its controlling terminal, whose hang-up then ends it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0) _exit(10);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(11);
    std::string terminal = ptsname(master);
    int handle = -1;
    if (hostOpenRead(terminal, handle) != errorAccessDenied) _exit(12);
    if (hostOpenWrite(terminal, true, handle) != errorAccessDenied) _exit(13);
    if (hostOpenReadWrite(terminal, handle) != errorAccessDenied) _exit(14);
    // Still no controlling terminal.
    _exit(open("/dev/tty", O_RDWR | O_NOCTTY) < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the terminal became the process's own";
}

// The read-only rule holds at the open itself, for root too: a read-only
// file put where a writable one was checked is refused, never emptied.
TEST_F(DriveMap, TheHostOpenKeepsAReadOnlyFileWhole) {
  hostWrite("c/RO.TXT", "kept");
  makeReadOnly("c/RO.TXT");
  std::string path = root + "/c/RO.TXT";
  int handle = -1;
  EXPECT_EQ(errorAccessDenied, hostCreate(path, handle));
  EXPECT_EQ(errorAccessDenied, hostOpenWrite(path, false, handle));
  EXPECT_EQ(errorAccessDenied, hostOpenWrite(path, true, handle));
  EXPECT_EQ(errorAccessDenied, hostOpenReadWrite(path, handle));
  EXPECT_EQ("kept", hostRead("c/RO.TXT"));
  ASSERT_EQ(0, hostOpenRead(path, handle));
  hostClose(handle);
  hostWrite("c/RW.TXT", "old");
  ASSERT_EQ(0, hostCreate(root + "/c/RW.TXT", handle));
  hostClose(handle);
  EXPECT_EQ("", hostRead("c/RW.TXT"));
}
