// errno as a DOS error number: the nearest DOS meaning of each host error.
#include <gtest/gtest.h>

#include <cerrno>

#include "dos_error.h"
#include "host.h"

namespace {

struct ErrnoCase {
  int hostErrno;
  int error;
};

TEST(HostErrors, MapToTheNearestDosNumber) {
  const ErrnoCase cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5},    {EISDIR, 5},  {EEXIST, 5},
      {EROFS, 150}, {ENOSPC, 101}, {EDQUOT, 101}, {EIO, 152}, {EMFILE, 4}, {ENFILE, 4}, {0, 0},
  };
  for (const ErrnoCase& c : cases) EXPECT_EQ(c.error, dosErrorOf(c.hostErrno)) << c.hostErrno;
}

}  // namespace
