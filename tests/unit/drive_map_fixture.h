// The drive map the file-layer tests run over: a temporary folder with C: as
// "c", B: as "b" (write-protected) and D: a folder that does not exist (a
// drive without a medium). One class for every test file, so that their
// tests share the DriveMap suite.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "dos_file.h"

inline Str255 S(std::string_view text) {
  Str255 s;
  assign(s, text);
  return s;
}

class DriveMap : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrel-unit-XXXXXX";
    root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/c/BBS/GFILES");
    std::filesystem::create_directories(root + "/b");
    mapDrives("C=" + root + "/c;B=" + root + "/b,ro;D=" + root + "/nomedium");
  }
  void TearDown() override {
    chdir("/");
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
      if (!e.is_symlink()) chmod(e.path().c_str(), 0755);
    std::filesystem::remove_all(root);
  }
  void mapDrives(const std::string& map) {
    setenv("KESTREL_DRIVES", map.c_str(), 1);
    chdir((root + "/c").c_str());
    startFiles();
  }
  void hostWrite(const std::string& relative, const std::string& bytes) {
    std::ofstream out(root + "/" + relative, std::ios::binary);
    out << bytes;
  }
  std::string hostRead(const std::string& relative) {
    std::ifstream in(root + "/" + relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool hostExists(const std::string& relative) {
    struct stat st;
    return lstat((root + "/" + relative).c_str(), &st) == 0;
  }
  void makeReadOnly(const std::string& relative) { chmod((root + "/" + relative).c_str(), 0444); }
  std::string root;
};
