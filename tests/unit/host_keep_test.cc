// The host calls that keep a night: sharing a file into a generation, the
// no-replace rename, and taking a folder apart without following a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drive_map_fixture.h"
#include "host.h"

namespace {

long long linksOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (long long)st.st_nlink : -1;
}

}  // namespace

TEST_F(DriveMap, SharingLinksAFileAndCopiesWhenAskedNeverALinksTarget) {
  hostWrite("c/A.ZIP", "archive bytes");
  std::filesystem::create_directories(root + "/c/KEPT");
  HostShareWay way = HostShareWay::copy;
  std::string why;
  ASSERT_EQ(0, hostShareFile(root + "/c/A.ZIP", root + "/c/KEPT/A.ZIP", true, way, why));
  EXPECT_EQ(HostShareWay::link, way);
  EXPECT_EQ(2, linksOf(root + "/c/A.ZIP"));
  EXPECT_EQ("", why);

  // Without a link: a file of its own, the same bytes.
  ASSERT_EQ(0, hostShareFile(root + "/c/A.ZIP", root + "/c/KEPT/A.LOG", false, way, why));
  EXPECT_NE(HostShareWay::link, way);
  EXPECT_EQ(1, linksOf(root + "/c/KEPT/A.LOG"));
  EXPECT_EQ("archive bytes", hostRead("c/KEPT/A.LOG"));

  // A name taken already is never replaced.
  EXPECT_EQ(errorAccessDenied, hostShareFile(root + "/c/A.ZIP", root + "/c/KEPT/A.LOG", false, way, why));
  EXPECT_EQ("archive bytes", hostRead("c/KEPT/A.LOG"));

  // A link, a folder or a FIFO at the source is nothing to keep, and is
  // neither followed nor opened.
  std::filesystem::create_symlink(root + "/c/A.ZIP", root + "/c/L.ZIP");
  ASSERT_EQ(0, mkfifo((root + "/c/F.ZIP").c_str(), 0666));
  alarm(20);
  for (const char* name : {"L.ZIP", "F.ZIP", "BBS"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorAccessDenied, hostShareFile(root + "/c/" + name, root + "/c/KEPT/X", true, way, why));
    EXPECT_EQ(errorAccessDenied, hostShareFile(root + "/c/" + name, root + "/c/KEPT/X", false, way, why));
    EXPECT_FALSE(hostExists("c/KEPT/X"));
  }
  alarm(0);
}

TEST_F(DriveMap, RenameNewNeverReplaces) {
  std::filesystem::create_directories(root + "/c/NEW");
  std::filesystem::create_directories(root + "/c/OLD");
  hostWrite("c/OLD/MANIFEST", "old");
  EXPECT_EQ(errorAccessDenied, hostRenameNew(root + "/c/NEW", root + "/c/OLD"));
  EXPECT_EQ("old", hostRead("c/OLD/MANIFEST"));
  EXPECT_EQ(0, hostRenameNew(root + "/c/NEW", root + "/c/GEN"));
  EXPECT_TRUE(hostExists("c/GEN"));
  EXPECT_FALSE(hostExists("c/NEW"));
}

TEST_F(DriveMap, TakingAFolderApartRemovesNamesNeverWhatTheyLeadTo) {
  hostWrite("c/BBS/USERS.DAT", "board");
  std::filesystem::create_directories(root + "/c/GEN/SUB");
  hostWrite("c/GEN/MANIFEST", "m");
  hostWrite("c/GEN/A.ZIP", "a");
  hostWrite("c/GEN/SUB/INSIDE.DAT", "inside");
  std::filesystem::create_symlink(root + "/c/BBS/USERS.DAT", root + "/c/GEN/B.ZIP");
  std::filesystem::create_directory_symlink(root + "/c/BBS", root + "/c/GEN/C.ZIP");
  std::vector<HostLeftName> left;
  EXPECT_EQ(errorAccessDenied, hostTakeApartFolder(root + "/c/GEN", "MANIFEST", left));
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("SUB", left[0].name);
  EXPECT_TRUE(left[0].isFolder);
  EXPECT_EQ(std::vector<std::string>{"SUB"}, [&] {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(root + "/c/GEN")) names.push_back(e.path().filename());
    return names;
  }());
  EXPECT_EQ("inside", hostRead("c/GEN/SUB/INSIDE.DAT"));
  EXPECT_EQ("board", hostRead("c/BBS/USERS.DAT"));
  EXPECT_TRUE(hostExists("c/BBS/GFILES"));

  // A link in the folder's own place is not taken apart.
  std::filesystem::remove_all(root + "/c/GEN");
  std::filesystem::create_directory_symlink(root + "/c/BBS", root + "/c/GEN");
  left.clear();
  EXPECT_NE(0, hostTakeApartFolder(root + "/c/GEN", "USERS.DAT", left));
  EXPECT_EQ("board", hostRead("c/BBS/USERS.DAT"));

  // An empty-able folder goes altogether.
  std::filesystem::create_directories(root + "/c/DONE");
  hostWrite("c/DONE/MANIFEST", "m");
  hostWrite("c/DONE/X.ZIP", "x");
  left.clear();
  EXPECT_EQ(0, hostTakeApartFolder(root + "/c/DONE", "MANIFEST", left));
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(hostExists("c/DONE"));
}
