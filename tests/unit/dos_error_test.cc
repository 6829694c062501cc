/*
 * Checks how host errno values become DOS error numbers and which words those numbers are reported
 * under. One table goes straight through hostErrorOf without touching a file, so errnos that are
 * hard to provoke are covered too. The names are checked for being distinct, and a few for their
 * exact words. The last test makes real host calls in a temporary folder, where the answer also
 * depends on whether the parent folder exists.
 */
#include "dos_error.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "host.h"

namespace {

// The errno alone does not settle the answer, so a row also carries where the failure arose:
// ENOENT is file not found at the name but path not found on the way.
struct ErrnoCase {
  int hostErrno;
  HostFailure where;
  int error;
};

// Every errno the table names, and one it does not (EINVAL), at each place
// where the answer differs.
TEST(HostErrorOf, EveryMappedErrno) {
  // ENXIO turns from drive not ready into access denied at an open, and EAGAIN and ENOMEM become
  // not enough memory only with atStart. EINVAL stands for the unlisted errnos, which fall back to
  // access denied.
  const ErrnoCase cases[] = {
      {0, HostFailure::atName, errorNone},
      {ENOENT, HostFailure::atName, errorFileNotFound},
      {ENOENT, HostFailure::onTheWay, errorPathNotFound},
      {ENOENT, HostFailure::atStart, errorFileNotFound},
      {ENOTDIR, HostFailure::atName, errorPathNotFound},
      {ENAMETOOLONG, HostFailure::atName, errorPathNotFound},
      {ELOOP, HostFailure::atName, errorPathNotFound},
      {ELOOP, HostFailure::onTheWay, errorPathNotFound},
      {EACCES, HostFailure::atName, errorAccessDenied},
      {EPERM, HostFailure::atName, errorAccessDenied},
      {EISDIR, HostFailure::atName, errorAccessDenied},
      {EEXIST, HostFailure::atName, errorAccessDenied},
      {ENOTEMPTY, HostFailure::atName, errorAccessDenied},
      {ETXTBSY, HostFailure::atName, errorAccessDenied},
      {EBUSY, HostFailure::atName, errorAccessDenied},
      {EROFS, HostFailure::atName, errorWriteProtected},
      {ENOSPC, HostFailure::atName, errorDiskFull},
      {EDQUOT, HostFailure::atName, errorDiskFull},
      {EFBIG, HostFailure::atName, errorDiskFull},
      {EBADF, HostFailure::atName, errorFileNotOpen},
      {EMFILE, HostFailure::atName, errorTooManyOpenFiles},
      {ENFILE, HostFailure::atName, errorTooManyOpenFiles},
      {EIO, HostFailure::atName, errorDriveNotReady},
      {ENXIO, HostFailure::atName, errorDriveNotReady},
      {ENXIO, HostFailure::atOpen, errorAccessDenied},
      {ENOENT, HostFailure::atOpen, errorFileNotFound},
      {EACCES, HostFailure::atOpen, errorAccessDenied},
      {ENODEV, HostFailure::atName, errorDriveNotReady},
      {ESTALE, HostFailure::atName, errorDriveNotReady},
      {EAGAIN, HostFailure::atName, errorAccessDenied},
      {ENOMEM, HostFailure::atName, errorAccessDenied},
      {EAGAIN, HostFailure::atStart, errorNotEnoughMemory},
      {ENOMEM, HostFailure::atStart, errorNotEnoughMemory},
      {EACCES, HostFailure::atStart, errorAccessDenied},
      {EINVAL, HostFailure::atName, errorAccessDenied},
      {EINVAL, HostFailure::onTheWay, errorAccessDenied},
  };
  for (const ErrnoCase& c : cases)
    EXPECT_EQ(c.error, hostErrorOf(c.hostErrno, c.where)) << c.hostErrno << " at " << int(c.where);
}

// Every number the programs give has a name of its own; any other has none.
TEST(DosErrorName, EveryNumberHasItsOwn) {
  // Kept by hand: a DosError added elsewhere is not checked until it is listed here. errorNone is
  // included, so zero needs a name too.
  const DosError all[] = {errorNone,          errorFileNotFound,     errorPathNotFound,    errorTooManyOpenFiles,
                          errorAccessDenied,  errorNotEnoughMemory,  errorInvalidDrive,    errorNoMoreFiles,
                          errorReadFault,     errorReadPastEnd,      errorDiskFull,        errorFileNotOpen,
                          errorNotOpenForInput, errorNotOpenForOutput, errorWriteProtected, errorDriveNotReady};
  std::set<std::string> names;
  for (DosError error : all) {
    std::string name(dosErrorName(error));
    EXPECT_FALSE(name.empty()) << int(error);
    // insert reports false for a name already in the set, which catches two numbers sharing one
    // text.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // The words the runner's reports have always used.
  EXPECT_EQ("file not found", dosErrorName(2));
  EXPECT_EQ("path not found", dosErrorName(3));
  EXPECT_EQ("access denied", dosErrorName(5));
  EXPECT_EQ("not enough memory", dosErrorName(8));
  EXPECT_EQ("drive not ready", dosErrorName(152));
  // An unknown number gives an empty name, not a neighbour's: 151 and 153 lie on either side of
  // the known 152.
  for (int other : {-1, 1, 6, 99, 106, 151, 153, 255}) EXPECT_EQ("", dosErrorName(other)) << other;
}

// Outside the drives a missing name is told from a missing folder on the
// way by looking at the folder: ENOENT alone says neither.
TEST(HostErrorOf, MissingFileOrMissingFolder) {
  hostSetBoundary({});
  // mkdtemp overwrites the X's in place, so this has to be a writable array.
  char pattern[] = "/tmp/kestrel-error-XXXXXX";
  std::string root = mkdtemp(pattern);
  int handle = -1;
  EXPECT_EQ(errorFileNotFound, hostOpenRead(root + "/MISSING.TXT", handle));
  EXPECT_EQ(errorPathNotFound, hostOpenRead(root + "/NOFOLDER/MISSING.TXT", handle));
  EXPECT_EQ(errorFileNotFound, hostErase(root + "/MISSING.TXT"));
  EXPECT_EQ(errorPathNotFound, hostErase(root + "/NOFOLDER/MISSING.TXT"));
  std::string made;
  EXPECT_EQ(errorPathNotFound, hostCreateUniqueLocked(root + "/NOFOLDER/.X.", made, handle));
  std::filesystem::remove_all(root);
}

}  // namespace
