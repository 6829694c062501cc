// Opening a file at its folder's handle, as the archiver opens a board's
// many files: every name gives what an open by the whole path gives, the
// refusals included, and nothing blocks on a FIFO.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "dos_file.h"
#include "drive_map_fixture.h"
#include "host.h"

namespace fs = std::filesystem;

// Fills one folder with a plain file, links, a FIFO, a socket and a subfolder, then opens each
// name three ways: by path, at the folder's handle, and with -1 in place of that handle. All three
// must give the error code in the table. Where the open succeeds, the facts it reports are
// compared with fstat and the content is read back. One folder handle serves every case.
TEST_F(DriveMap, AnOpenAtTheFolderIsTheOpenByThePath) {
  fs::create_directories(root + "/out");
  fs::create_directories(root + "/c/BBS/GFILES/SUB");
  hostWrite("c/BBS/GFILES/F.TXT", "inside");
  hostWrite("c/BBS/F.TXT", "one up");
  hostWrite("out/F.TXT", "outside");
  std::string g = root + "/c/BBS/GFILES/";
  ASSERT_EQ(0, symlink("../F.TXT", (g + "UP.TXT").c_str()));
  ASSERT_EQ(0, symlink((root + "/out/F.TXT").c_str(), (g + "OUT.TXT").c_str()));
  ASSERT_EQ(0, symlink("NOWHERE", (g + "DANGLING").c_str()));
  ASSERT_EQ(0, symlink("LOOP2", (g + "LOOP1").c_str()));
  ASSERT_EQ(0, symlink("LOOP1", (g + "LOOP2").c_str()));
  // Nobody opens the write end, so an ordinary blocking open for reading would hang the test here,
  // not fail it.
  ASSERT_EQ(0, mkfifo((g + "FIFO").c_str(), 0644));
  ASSERT_EQ(0, symlink("FIFO", (g + "TOFIFO").c_str()));
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socketPath = g + "SOCKET";
  // Strictly less, so the copy fits and at least one zero byte of the cleared address is left to
  // end the path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));

  struct Case {
    const char* name;  // in GFILES
    int error;
    const char* content;
  };
  const Case cases[] = {
      {"F.TXT", 0, "inside"},
      {"UP.TXT", 0, "one up"},  // a link inside the drives is followed
      {"OUT.TXT", errorFileNotFound, nullptr},
      {"DANGLING", errorFileNotFound, nullptr},
      {"LOOP1", errorFileNotFound, nullptr},
      {"MISSING", errorFileNotFound, nullptr},
      {"FIFO", errorAccessDenied, nullptr},
      {"TOFIFO", errorAccessDenied, nullptr},
      {"SOCKET", errorAccessDenied, nullptr},
      {"SUB", errorAccessDenied, nullptr},
  };
  int folder = hostOpenFolderOf(g + "F.TXT");
  ASSERT_GE(folder, 0);
  for (const Case& c : cases) {
    std::string path = g + c.name;
    int byPath = -1;
    int pathError = hostOpenRead(path, byPath);
    if (pathError == 0) hostClose(byPath);
    EXPECT_EQ(c.error, pathError) << c.name;
    // -1 is what hostOpenFolderOf returns for a path outside the drives; the open must then work
    // from the path alone.
    for (int at : {folder, -1}) {
      int handle = -1;
      HostOpenFacts facts;
      EXPECT_EQ(c.error, hostOpenReadIn(at, path, handle, facts)) << c.name << " at " << at;
      EXPECT_EQ(c.error, hostCanOpenReadIn(at, path)) << c.name << " at " << at;
      if (c.error != 0) continue;
      struct stat st;
      ASSERT_EQ(0, fstat(handle, &st));
      EXPECT_EQ((long long)st.st_size, facts.size) << c.name;
      EXPECT_EQ((long long)st.st_mtim.tv_sec, facts.mtime) << c.name;
      EXPECT_EQ(long(st.st_mtim.tv_nsec), facts.mtimeNanoseconds) << c.name;
      // Reads through the handle must block as usual, so no non-blocking flag may be left from the
      // open.
      EXPECT_EQ(0, fcntl(handle, F_GETFL) & O_NONBLOCK) << c.name;
      char bytes[64];
      long n = ::hostRead(handle, bytes, long(sizeof bytes));
      hostClose(handle);
      // A failed read counts as empty; a negative n turned into size_t would ask for a huge
      // string.
      EXPECT_EQ(c.content, std::string(bytes, std::size_t(n > 0 ? n : 0))) << c.name;
    }
  }
  close(sock);
  hostClose(folder);
  // Outside the drives there is no walk to keep: each open goes by the path.
  EXPECT_EQ(-1, hostOpenFolderOf(root + "/out/F.TXT"));
}
