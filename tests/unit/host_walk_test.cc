// The walk that keeps every host procedure inside the drives: links are
// followed only into a drive, and a directory swapped for a link between a
// look-up and its open never leads outside.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dos_file.h"
#include "drive_map_fixture.h"
#include "host.h"

namespace fs = std::filesystem;

// The host procedures walk a path inside the drives name by name, following
// a link only into a drive: the table calls them on host paths directly, so
// it is the walk that keeps them in, not the DOS path's look-up.
TEST_F(DriveMap, TheWalkFollowsLinksOnlyIntoTheDrives) {
  fs::create_directories(root + "/e/SUB");
  fs::create_directories(root + "/out");
  mapDrives("C=" + root + "/c;E=" + root + "/e");
  hostWrite("c/BBS/GFILES/F.TXT", "inside");
  hostWrite("e/SUB/F.TXT", "other drive");
  hostWrite("out/F.TXT", "outside");
  auto link = [&](const std::string& target, const std::string& name) {
    ASSERT_EQ(0, symlink(target.c_str(), (root + "/c/" + name).c_str())) << name;
  };
  link("BBS/GFILES", "IN");
  link("IN", "CHAIN");
  link("../out", "OUT");
  link(root + "/out", "OUTABS");
  link("IN/../../../out", "OUTDOTS");  // leaves by ".." after a link
  link("LOOP2", "LOOP1");
  link("LOOP1", "LOOP2");
  link(root + "/e/SUB", "TOE");
  link("/../../../.." + root + "/c/BBS/GFILES", "ROOTUP");  // ".." at the host root stays there
  link("IN/F.TXT", "FILEIN");
  link("../out/F.TXT", "FILEOUT");
  link("NOWHERE", "DANGLING");

  struct Case {
    const char* path;  // below c/
    int error;         // of the open
    const char* content;
  };
  const Case cases[] = {
      {"IN/F.TXT", 0, "inside"},
      {"CHAIN/F.TXT", 0, "inside"},
      {"TOE/F.TXT", 0, "other drive"},
      {"ROOTUP/F.TXT", 0, "inside"},
      {"FILEIN", 0, "inside"},
      {"OUT/F.TXT", errorPathNotFound, nullptr},
      {"OUTABS/F.TXT", errorPathNotFound, nullptr},
      {"OUTDOTS/F.TXT", errorPathNotFound, nullptr},
      {"LOOP1/F.TXT", errorPathNotFound, nullptr},
      {"FILEOUT", errorFileNotFound, nullptr},
      {"DANGLING", errorFileNotFound, nullptr},
      {"LOOP1", errorFileNotFound, nullptr},
  };
  for (const Case& c : cases) {
    std::string path = root + "/c/" + c.path;
    int handle = -1;
    int error = hostOpenRead(path, handle);
    EXPECT_EQ(c.error, error) << c.path;
    if (error == 0) {
      char bytes[64];
      long n = ::hostRead(handle, bytes, long(sizeof bytes));
      hostClose(handle);
      EXPECT_EQ(c.content, std::string(bytes, std::size_t(n > 0 ? n : 0))) << c.path;
    }
    HostEntry e = hostLookUp(path);
    EXPECT_EQ(c.error == 0, e.isTarget && e.isRegular) << c.path;
  }

  // A link to nothing the drives hold is a link to nothing: it exists, and
  // erasing it erases the link.
  HostEntry out = hostLookUp(root + "/c/FILEOUT");
  EXPECT_TRUE(out.exists && out.isLink && !out.isTarget);
  std::string names;
  EXPECT_EQ(errorFileNotFound, hostListDir(root + "/c/OUT", names));
  EXPECT_EQ(0, hostListDir(root + "/c/TOE", names));
  EXPECT_EQ(std::string("F.TXT", 6), names);
  int handle = -1;
  EXPECT_EQ(errorPathNotFound, hostCreate(root + "/c/OUT/NEW.TXT", handle));
  EXPECT_EQ(errorPathNotFound, hostMakeDir(root + "/c/OUT/NEW"));
  EXPECT_EQ(errorPathNotFound, hostErase(root + "/c/OUT/F.TXT"));
  EXPECT_EQ(errorFileNotFound, hostChangeDir(root + "/c/OUT"));
  ASSERT_EQ(0, hostCreate(root + "/c/FILEOUT", handle));  // the link, not its target
  hostClose(handle);
  EXPECT_FALSE(fs::is_symlink(root + "/c/FILEOUT"));
  EXPECT_EQ("outside", hostRead("out/F.TXT"));
  EXPECT_EQ((std::vector<std::string>{"F.TXT"}), [&] {
    std::vector<std::string> v;
    for (auto& entry : fs::directory_iterator(root + "/out")) v.push_back(entry.path().filename().string());
    return v;
  }());

  // Through the DOS side: ".." never climbs above a drive's root, and a
  // link into another drive is that drive's file.
  TextFile file;
  Str255 line;
  openTextFile(file, S("C:\\..\\..\\IN\\F.TXT"));
  readTextLine(file, line);
  closeTextFile(file);
  EXPECT_EQ("inside", std::string(view(line)));
  openTextFile(file, S("C:\\TOE\\F.TXT"));
  readTextLine(file, line);
  closeTextFile(file);
  EXPECT_EQ("other drive", std::string(view(line)));
  changeDir(S("C:\\TOE"));
  EXPECT_EQ(fs::canonical(root + "/e/SUB"), fs::current_path());
}

// A directory on the way swapped for a link to outside between the file
// layer's look-up and its open: a second thread exchanges C:\D and a link
// beside it over and over while the layer writes, truncates, erases and
// reads through C:\D. Nothing outside the drive is ever touched.
TEST_F(DriveMap, ADirectorySwappedForALinkNeverLeadsOutside) {
  fs::create_directories(root + "/c/D");
  fs::create_directories(root + "/out");
  hostWrite("out/V.BAK", "victim");
  hostWrite("out/S.TXT", "secret");
  hostWrite("c/D/S.TXT", "public");
  ASSERT_EQ(0, symlink((root + "/out").c_str(), (root + "/c/Dlink").c_str()));
  // The real D wherever the swaps leave it, to put its BAK file back.
  int realD = open((root + "/c/D").c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(realD, 0);

  std::atomic<bool> stop{false};
  std::string d = root + "/c/D", dlink = root + "/c/Dlink";
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, dlink.c_str(), RENAME_EXCHANGE);
  });
  int readSecret = 0;
  for (int i = 0; i < 3000; ++i) {
    TextFile file;
    createTextFile(file, S("C:\\D\\T.TXT"), Check::quiet);
    if (file.isOpen) writeTextLine(file, "x", Check::quiet);
    if (file.isOpen) closeTextFile(file, Check::quiet);
    fetchError();
    // The BAK clean-up: truncated, then erased.
    int fd = openat(realD, "V.BAK", O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) close(fd);
    createTextFile(file, S("C:\\D\\V.BAK"), Check::quiet);
    if (file.isOpen) closeTextFile(file, Check::quiet);
    eraseFile(S("C:\\D\\V.BAK"), Check::quiet);
    fetchError();
    openTextFile(file, S("C:\\D\\S.TXT"), Check::quiet);
    if (file.isOpen) {
      Str255 line;
      readTextLine(file, line, Check::quiet);
      if (view(line) == "secret") ++readSecret;
      closeTextFile(file, Check::quiet);
    }
    fetchError();
  }
  stop = true;
  swapper.join();
  close(realD);
  EXPECT_FALSE(hostExists("out/T.TXT"));
  EXPECT_EQ("victim", hostRead("out/V.BAK"));
  EXPECT_EQ(0, readSecret);
}
