// How a new archive takes its name on each kind of file system: the next way
// after one the file system lacks, and never a way past an answer (a name
// taken meanwhile, a disk that is full or read-only). A disk without hard
// links or a rename that refuses a taken name (exFAT through FUSE) ends at
// the rename under the directory's lock; the end-to-end test over such a
// disk runs only where a loop device can be mounted.
#include <cerrno>

#include <gtest/gtest.h>

#include "pkzip_zip.h"

TEST(ArchiveNaming, OnlyAWayTheFileSystemLacksLeadsToTheNext) {
  struct Case {
    NamingWay failed;
    int hostErrno;
    NamingWay next;
  };
  const Case cases[] = {
      // No RENAME_NOREPLACE (exFAT or FAT through FUSE, an old kernel).
      {NamingWay::noReplaceRename, EINVAL, NamingWay::hardLink},
      {NamingWay::noReplaceRename, ENOSYS, NamingWay::hardLink},
      // No hard links either: exfat-fuse says EPERM, others EOPNOTSUPP.
      {NamingWay::hardLink, EPERM, NamingWay::renameUnderLock},
      {NamingWay::hardLink, EOPNOTSUPP, NamingWay::renameUnderLock},
      {NamingWay::hardLink, ENOSYS, NamingWay::renameUnderLock},
      // Answers: another run made it, or the disk cannot take it.
      {NamingWay::noReplaceRename, EEXIST, NamingWay::none},
      {NamingWay::noReplaceRename, EACCES, NamingWay::none},
      {NamingWay::noReplaceRename, EROFS, NamingWay::none},
      {NamingWay::noReplaceRename, ENOSPC, NamingWay::none},
      {NamingWay::hardLink, EEXIST, NamingWay::none},
      {NamingWay::hardLink, EACCES, NamingWay::none},
      {NamingWay::hardLink, EMLINK, NamingWay::none},
      {NamingWay::hardLink, EINVAL, NamingWay::none},
      {NamingWay::renameUnderLock, EEXIST, NamingWay::none},
      {NamingWay::renameUnderLock, EPERM, NamingWay::none},
      {NamingWay::renameUnderLock, EINVAL, NamingWay::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(int(c.next), int(namingWayAfter(c.failed, c.hostErrno)))
        << "after way " << int(c.failed) << " failed with errno " << c.hostErrno;
}
