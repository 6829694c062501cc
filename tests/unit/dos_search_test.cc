// Searches and names: findFirst/findNext over ordinary files only, the one
// look-up of a host name for every program, matches in the caller's order,
// and DOS wildcards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos_file.h"
#include "drive_map_fixture.h"
#include "host.h"

namespace fs = std::filesystem;

namespace {

TEST_F(DriveMap, SearchesReturnOrdinaryFilesOnly) {
  hostWrite("c/BBS/ONE.BAK", "1");
  hostWrite("c/BBS/two.bak", "2");
  hostWrite("c/BBS/.HIDDEN.BAK", "h");
  hostWrite("c/BBS/KEEP.TXT", "k");
  fs::create_directories(root + "/c/BBS/DIR.BAK");
  // A host name with a backslash in it would name another file, in another
  // directory, once joined to its directory's DOS path.
  hostWrite("c/BBS/GFILES\\OTHER.BAK", "upload");
  hostWrite("c/BBS/GFILES/OTHER.BAK", "not in the search");
  FileSearch search;
  Str255 name;
  std::string found;
  for (int e = findFirst(S("C:\\BBS\\*.BAK"), search, name); e == 0; e = findNext(search, name)) {
    found += std::string(view(name)) + ";";
    eraseFile(concat("C:\\BBS\\", name));  // erasing does not disturb the search
  }
  EXPECT_EQ("ONE.BAK;two.bak;", found);
  EXPECT_EQ("not in the search", hostRead("c/BBS/GFILES/OTHER.BAK"));
  EXPECT_EQ(errorNoMoreFiles, findFirst(S("C:\\BBS\\*.BAK"), search, name));
  EXPECT_EQ(errorPathNotFound, findFirst(S("C:\\NOPE\\*.*"), search, name));
  EXPECT_EQ(errorNoMoreFiles, findFirst(S("C:\\BBS\\.HIDDEN.BAK"), search, name));
}

TEST_F(DriveMap, HostNamesAreFoundOneWayForEveryProgram) {
  std::string dir = root + "/c/BBS";
  hostWrite("c/BBS/MixEd.Txt", "m");
  hostWrite("c/BBS/lower.txt", "l");
  hostWrite("c/BBS/tool", "#!/bin/sh\n");
  hostWrite("c/BBS/Tool.Sh", "#!/bin/sh\n");
  chmod((dir + "/Tool.Sh").c_str(), 0755);
  struct Case { const char* name; NameWanted wanted; const char* found; };
  const Case cases[] = {
      {"MixEd.Txt", NameWanted::any, "MixEd.Txt"},      // as given
      {"LOWER.TXT", NameWanted::any, "lower.txt"},      // in lower case
      {"MIXED.TXT", NameWanted::any, "MixEd.Txt"},      // by reading the directory
      {"GFILES", NameWanted::any, "GFILES"},            // directories are names too
      {"NONE.TXT", NameWanted::any, ""},
      {"TOOL", NameWanted::runnable, ""},               // there, but not runnable
      {"TOOL.SH", NameWanted::runnable, "Tool.Sh"},
      {"GFILES", NameWanted::runnable, ""},
  };
  HostDirNames names;  // one reading of the directory for all of them
  names.dir = dir;
  for (const Case& c : cases) EXPECT_EQ(c.found, matchHostName(names, c.name, c.wanted)) << c.name;
  EXPECT_TRUE(names.isRead);
}

TEST_F(DriveMap, PatternMatchesComeInTheOrderTheCallerNames) {
  for (const char* name : {"b.txt", "A.TXT", "_X.TXT", "\xe9.TXT", "Z.TXT", ".HIDDEN.TXT", "C.DOC"})
    hostWrite(std::string("c/BBS/") + name, "x");
  fs::create_directories(root + "/c/BBS/D.TXT");
  std::vector<std::string> names;
  ASSERT_EQ(0, hostNamesMatching(root + "/c/BBS", "*.TXT", NameOrder::upperCase, names));
  EXPECT_EQ((std::vector<std::string>{"\xe9.TXT", "A.TXT", "b.txt", "Z.TXT", "_X.TXT"}), names);
  ASSERT_EQ(0, hostNamesMatching(root + "/c/BBS", "*.txt", NameOrder::lowerCase, names));
  EXPECT_EQ((std::vector<std::string>{"_X.TXT", "A.TXT", "b.txt", "Z.TXT", "\xe9.TXT"}), names);
  // Each name's look-up comes with it, in the sorted order.
  hostWrite("c/BBS/A.TXT", "four");
  std::vector<HostEntry> entries;
  ASSERT_EQ(0, hostNamesMatching(root + "/c/BBS", "*.txt", NameOrder::lowerCase, names, &entries));
  ASSERT_EQ(names.size(), entries.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(entries[i].isRegular) << names[i];
    EXPECT_EQ(names[i] == "A.TXT" ? 4 : 1, entries[i].size) << names[i];
  }
  EXPECT_EQ(errorFileNotFound, hostNamesMatching(root + "/c/NOPE", "*.*", NameOrder::upperCase, names));
}

struct PatternCase {
  const char* name;
  const char* pattern;
  bool matches;
};

TEST(Wildcards, MatchAsDosDoes) {
  const PatternCase cases[] = {
      {"REPORT.TXT", "*.*", true},      {"README", "*.*", true},
      {"report.txt", "REPORT.*", true},  // case never matters
      {"A.B.C", "*.C", true},           // split at the last dot
      {"LOG.TXT", "*.BAK", false},      {"OLD.BAK", "*.bak", true},
      {"ORB.EXE", "ORB.EXE", true},     {"ORB.EXE", "ORB.OVL", false},
      {"README", "*", true},            {"READ.ME", "*", false},
      {"AB.TXT", "A?.TXT", true},       {"ABC.TXT", "A?.TXT", false},
      {"X.DIR", "*.DIR", true},         {"X.DIRS", "*.DIR", false},
  };
  for (const PatternCase& c : cases)
    EXPECT_EQ(c.matches, matchesPattern(c.name, c.pattern)) << c.name << " " << c.pattern;
}

}  // namespace
