#include "dos_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host.h"

namespace fs = std::filesystem;

namespace {

Str255 S(std::string_view text) {
  Str255 s;
  assign(s, text);
  return s;
}

// A drive map over a temporary folder: C: is "c", B: is "b" (write-protected),
// D: is a folder that does not exist (a drive without a medium).
class DriveMap : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrel-unit-XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root + "/c/BBS/GFILES");
    fs::create_directories(root + "/b");
    mapDrives("C=" + root + "/c;B=" + root + "/b,ro;D=" + root + "/nomedium");
  }
  void TearDown() override {
    chdir("/");
    for (auto& e : fs::recursive_directory_iterator(root))
      if (!e.is_symlink()) chmod(e.path().c_str(), 0755);
    fs::remove_all(root);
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

struct ResolveCase {
  const char* path;
  int error;
  const char* host;  // relative to the temporary root; nullptr: not checked
  bool exists;
};

TEST_F(DriveMap, PathsResolveThroughTheMap) {
  hostWrite("c/BBS/GFILES/Fboards.Dat", "x");
  hostWrite("c/KR-Trash.Fil", "");
  const ResolveCase cases[] = {
      {"C:\\BBS\\GFILES\\FBOARDS.DAT", 0, "c/BBS/GFILES/Fboards.Dat", true},  // any case
      {"c:/bbs/gfiles/fboards.dat", 0, "c/BBS/GFILES/Fboards.Dat", true},
      {"C:\\\\KR-Trash.Fil", 0, "c/KR-Trash.Fil", true},  // empty name counts as nothing
      {"BBS\\NEW.TXT", 0, "c/BBS/NEW.TXT", false},         // relative; new name as given
      {"C:\\..\\..\\BBS", 0, "c/BBS", true},               // never above the root
      {"C:\\BBS\\.\\GFILES\\..", 0, "c/BBS", true},
      {"C:\\NOPE\\X.TXT", errorPathNotFound, nullptr, false},
      {"C:\\BBS\\GFILES\\FBOARDS.DAT\\X", errorPathNotFound, nullptr, false},
      {"E:\\X", errorInvalidDrive, nullptr, false},
      {"1:\\X", errorInvalidDrive, nullptr, false},
      {"D:\\X", errorDriveNotReady, nullptr, false},
  };
  for (const ResolveCase& c : cases) {
    HostPath out;
    EXPECT_EQ(c.error, resolvePath(c.path, out)) << c.path;
    if (c.host != nullptr) {
      EXPECT_EQ(root + "/" + c.host, out.path) << c.path;
      EXPECT_EQ(c.exists, out.exists) << c.path;
    }
  }
  HostPath b;
  ASSERT_EQ(0, resolvePath("B:\\", b));
  EXPECT_TRUE(b.isWriteProtected);
}

TEST_F(DriveMap, CurrentDirectoryFollowsChangesPerDrive) {
  EXPECT_EQ("C:\\", view(currentDir()));
  changeDir(S("bbs\\gfiles"));
  EXPECT_EQ("C:\\BBS\\GFILES", view(currentDir()));  // the case on disk
  EXPECT_EQ(root + "/c/BBS/GFILES", hostWorkingDir());
  changeDir(S("B:"));
  EXPECT_EQ("B:\\", view(currentDir()));
  changeDir(S("C:"));  // a drive alone keeps its current directory
  EXPECT_EQ("C:\\BBS\\GFILES", view(currentDir()));
  changeDir(S(""));
  EXPECT_EQ("C:\\BBS\\GFILES", view(currentDir()));
}

struct DeviceCase {
  const char* what;
  const char* path;
  int create, makeDirectory, change;
};

TEST_F(DriveMap, EachDeviceStateHasItsErrorNumber) {
  const DeviceCase cases[] = {
      {"write-protected", "B:\\TEST.TXT", errorWriteProtected, errorWriteProtected, errorPathNotFound},
      {"not ready", "D:\\TEST.TXT", errorDriveNotReady, errorDriveNotReady, errorDriveNotReady},
      {"invalid drive", "Q:\\TEST.TXT", errorInvalidDrive, errorInvalidDrive, errorInvalidDrive},
      {"missing parent", "C:\\NO\\TEST.TXT", errorPathNotFound, errorPathNotFound, errorPathNotFound},
  };
  for (const DeviceCase& c : cases) {
    TextFile file;
    createTextFile(file, S(c.path), Check::quiet);
    EXPECT_EQ(c.create, fetchError()) << c.what;
    makeDir(S(c.path), Check::quiet);
    EXPECT_EQ(c.makeDirectory, fetchError()) << c.what;
    changeDir(S(c.path), Check::quiet);
    EXPECT_EQ(c.change, fetchError()) << c.what;
  }
  changeDir(S("D:"), Check::quiet);
  EXPECT_EQ(errorDriveNotReady, fetchError());
  EXPECT_EQ("C:\\", view(currentDir()));
}

TEST_F(DriveMap, ReadOnlyFilesAreRefusedEvenForRoot) {
  hostWrite("c/TEST.TXT", "keep");
  makeReadOnly("c/TEST.TXT");
  TextFile file;
  createTextFile(file, S("TEST.TXT"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  closeTextFile(file, Check::quiet);
  EXPECT_EQ(errorFileNotOpen, fetchError());
  eraseFile(S("test.txt"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  RecordFile records;
  openRecordFile(records, S("TEST.TXT"), 132, Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  EXPECT_EQ("keep", hostRead("c/TEST.TXT"));
}

TEST_F(DriveMap, NothingIsWrittenThroughASymbolicLink) {
  // Links that lead inside the drive: they are what they lead to, but
  // replacing or erasing one acts on the link.
  hostWrite("c/BBS/KEEP.TXT", "precious");
  symlink((root + "/c/BBS/KEEP.TXT").c_str(), (root + "/c/OLD.BAK").c_str());
  TextFile file;
  createTextFile(file, S("OLD.BAK"));
  closeTextFile(file);
  EXPECT_EQ("precious", hostRead("c/BBS/KEEP.TXT"));
  eraseFile(S("OLD.BAK"));
  EXPECT_FALSE(hostExists("c/OLD.BAK"));

  symlink("BBS/KEEP.TXT", (root + "/c/LINK.BAK").c_str());
  eraseFile(S("LINK.BAK"));
  EXPECT_FALSE(hostExists("c/LINK.BAK"));
  EXPECT_EQ("precious", hostRead("c/BBS/KEEP.TXT"));
}

TEST_F(DriveMap, NewFilesNeverReplaceAnything) {
  hostWrite("c/TAKEN.$$$", "operator's");
  hostWrite("outside.txt", "precious");
  symlink((root + "/outside.txt").c_str(), (root + "/c/LINK.$$$").c_str());
  struct Case { const char* path; int error; };
  const Case cases[] = {
      {"NEW.$$$", 0},
      {"taken.$$$", errorAccessDenied},  // any case
      {"LINK.$$$", errorAccessDenied},
      {"B:\\NEW.$$$", errorWriteProtected},
  };
  for (const Case& c : cases) {
    TextFile file;
    createNewTextFile(file, S(c.path), Check::quiet);
    EXPECT_EQ(c.error, fetchError()) << c.path;
    EXPECT_EQ(c.error == 0, file.isOpen) << c.path;
    if (file.isOpen) closeTextFile(file);
  }
  EXPECT_TRUE(hostExists("c/NEW.$$$"));
  EXPECT_EQ("operator's", hostRead("c/TAKEN.$$$"));
  EXPECT_EQ("precious", hostRead("outside.txt"));
}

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

TEST_F(DriveMap, OneRuleSaysWhatMayBeReplaced) {
  hostWrite("c/PLAIN.TXT", "p");
  hostWrite("c/LOCKED.TXT", "l");
  makeReadOnly("c/LOCKED.TXT");
  hostWrite("c/BBS/TARGET.TXT", "precious");
  symlink((root + "/c/BBS/TARGET.TXT").c_str(), (root + "/c/LINK.TXT").c_str());
  struct Case { const char* path; int linkMayGo; int linkRefused; };
  const Case cases[] = {
      {"NEW.TXT", 0, 0},
      {"PLAIN.TXT", 0, 0},
      {"LOCKED.TXT", errorAccessDenied, errorAccessDenied},
      {"BBS", errorAccessDenied, errorAccessDenied},
      {"LINK.TXT", 0, errorAccessDenied},
      {"B:\\NEW.TXT", errorWriteProtected, errorWriteProtected},
  };
  for (const Case& c : cases) {
    HostPath host;
    ASSERT_EQ(0, resolvePath(c.path, host)) << c.path;
    EXPECT_EQ(c.linkMayGo, mayReplace(host)) << c.path;
    EXPECT_EQ(c.linkRefused, mayReplace(host, LinkRule::linkRefused)) << c.path;
  }
}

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
    std::ofstream out(script);
    out << "exit 3\n";
  }
  chmod(script.c_str(), 0755);
  EXPECT_EQ(ChildEnd::notStarted, hostRun(script, {"script"}).end);
  EXPECT_FALSE(hostIsRunnable(script));
  fs::remove_all(dir);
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

struct LineRuleCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;  // the first lines read
};

TEST_F(DriveMap, TextLinesFollowTheLineRule) {
  const LineRuleCase cases[] = {
      {"CR LF lines", "B:\r\nC:\\BBS\r\n", {"B:", "C:\\BBS", "", ""}},
      {"LF is ordinary", "B:\nC:\\BBS\n", {"B:\nC:\\BBS\n", ""}},
      {"CR alone ends a line", "A\rB\r\rC", {"A", "B", "", "C", ""}},
      {"one LF after CR only", "A\r\n\nB\r\n", {"A", "\nB", ""}},
      {"Ctrl-Z ends the file", "A\r\nB\x1A" "C\r\nD\r\n", {"A", "B", "", ""}},
      {"NUL bytes kept", std::string("A\0B\r\n", 5), {std::string("A\0B", 3), ""}},
      {"long line cut", std::string(300, 'x') + "\r\nNEXT\r\n", {std::string(255, 'x'), "NEXT"}},
      {"empty file", "", {"", ""}},
  };
  for (const LineRuleCase& c : cases) {
    hostWrite("c/LINES.TXT", c.bytes);
    TextFile file;
    openTextFile(file, S("LINES.TXT"));
    for (const std::string& expected : c.lines) {
      Str255 line;
      assign(line, "stale");
      readTextLine(file, line);
      EXPECT_EQ(expected, std::string(view(line))) << c.what;
    }
    EXPECT_TRUE(atEndOfText(file)) << c.what;
    closeTextFile(file);
  }
}

TEST_F(DriveMap, ShortValuesTakeTheirFirstCharacters) {
  hostWrite("c/LINES.TXT", "N   extra\r\nY\r\n");
  TextFile file;
  openTextFile(file, S("LINES.TXT"));
  CountedString<4> flag;
  readTextLine(file, flag);
  EXPECT_EQ("N   ", view(flag));
  readTextLine(file, flag);
  EXPECT_EQ("Y", view(flag));
  skipTextLine(file);
  EXPECT_TRUE(atEndOfText(file));
}

TEST_F(DriveMap, WrittenLinesEndInCrLf) {
  TextFile file;
  createTextFile(file, S("C:\\OUT.LOG"));
  writeTextLine(file, "one");
  writeTextLine(file, "");
  closeTextFile(file);
  EXPECT_EQ("one\r\n\r\n", hostRead("c/OUT.LOG"));
}

TEST_F(DriveMap, WhilePendingWritesAreSkippedAndCloseStillRuns) {
  TextFile file;
  createTextFile(file, S("C:\\OUT.LOG"));
  changeDir(S("C:\\MISSING"), Check::quiet);  // pending 3
  EXPECT_TRUE(isErrorPending());
  writeTextLine(file, "lost", Check::quiet);
  closeTextFile(file, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  EXPECT_EQ("", hostRead("c/OUT.LOG"));
  EXPECT_FALSE(file.isOpen);
}

TEST_F(DriveMap, LastFailureIsThePendingNumber) {
  // Create fails 5, close fails 103, erase fails 5: the last one counts.
  hostWrite("c/RO.BAK", "x");
  makeReadOnly("c/RO.BAK");
  TextFile file;
  createTextFile(file, S("RO.BAK"), Check::quiet);
  closeTextFile(file, Check::quiet);
  EXPECT_EQ(errorFileNotOpen, fetchError());
  createTextFile(file, S("RO.BAK"), Check::quiet);
  closeTextFile(file, Check::quiet);
  eraseFile(S("RO.BAK"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
}

TEST_F(DriveMap, StrictOperationEndsWithThePendingError) {
  EXPECT_EXIT(
      {
        changeDir(S("C:\\MISSING"), Check::quiet);
        changeDir(S("C:\\BBS"));  // succeeds, but the pending error ends the run
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        TextFile file;
        createTextFile(file, S("D:\\TEST.TXT"));
      },
      ::testing::ExitedWithCode(152), "");
}

TEST_F(DriveMap, PartialRecordFailsWith100) {
  hostWrite("c/FBOARDS.DAT", std::string(132 + 10, 'r'));
  RecordFile records;
  openRecordFile(records, S("FBOARDS.DAT"), 132);
  std::uint8_t record[132];
  ASSERT_FALSE(atEndOfRecords(records));
  readRecord(records, record, Check::quiet);
  EXPECT_EQ(0, fetchError());
  ASSERT_FALSE(atEndOfRecords(records));
  readRecord(records, record, Check::quiet);
  EXPECT_EQ(errorReadPastEnd, fetchError());
  closeRecordFile(records);
}

TEST(DriveMapSetup, UnreadableMapsEndWithAMessage) {
  const char* maps[] = {"C", "C=relative/dir", "CC=/tmp", "C=/tmp;C=/var", "7=/tmp"};
  for (const char* map : maps) {
    setenv("KESTREL_DRIVES", map, 1);
    EXPECT_EXIT(startFiles(), ::testing::ExitedWithCode(3), "KESTREL_DRIVES") << map;
  }
  setenv("KESTREL_DRIVES", "Q=/nonexistent-folder-for-kestrel", 1);
  EXPECT_EXIT(startFiles(), ::testing::ExitedWithCode(3), "No drive") << "no drive holds cwd";
  unsetenv("KESTREL_DRIVES");
}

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

TEST_F(DriveMap, LinksThatLeaveTheDrivesAreNotThere) {
  hostWrite("out.txt", "secret");
  fs::create_directories(root + "/out");
  hostWrite("out/OLD.BAK", "old");
  hostWrite("c/BBS/KEEP.TXT", "keep");
  hostWrite("b/RO.TXT", "ro");
  auto link = [&](const std::string& target, const std::string& name) {
    ASSERT_EQ(0, symlink(target.c_str(), (root + "/c/" + name).c_str())) << name;
  };
  link(root + "/out", "DIRLINK");
  link(root + "/out.txt", "FILELINK.TXT");
  link("CHAIN2.LNK", "CHAIN1.TXT");  // a chain that ends outside
  link("../out.txt", "CHAIN2.LNK");
  link(root + "/c/BBS", "INDIR");
  link("BBS/KEEP.TXT", "INFILE.TXT");
  link(root + "/b/RO.TXT", "TOB.TXT");  // into the write-protected drive
  link("MISSING.TXT", "DANGLING.TXT");

  struct Case { const char* path; int error; bool exists; };
  const Case cases[] = {
      {"DIRLINK", 0, false},
      {"DIRLINK\\OLD.BAK", errorPathNotFound, false},
      {"FILELINK.TXT", 0, false},
      {"CHAIN1.TXT", 0, false},
      {"DANGLING.TXT", 0, false},
      {"INDIR\\KEEP.TXT", 0, true},
      {"INFILE.TXT", 0, true},
  };
  for (const Case& c : cases) {
    HostPath host;
    EXPECT_EQ(c.error, resolvePath(c.path, host)) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(c.exists, host.exists) << c.path;
    }
  }

  FileSearch search;
  Str255 name;
  EXPECT_EQ(errorPathNotFound, findFirst(S("DIRLINK\\*.BAK"), search, name));
  std::vector<std::string> found;
  for (int e = findFirst(S("*.TXT"), search, name); e == 0; e = findNext(search, name))
    found.emplace_back(view(name));
  EXPECT_EQ((std::vector<std::string>{"INFILE.TXT", "TOB.TXT"}), found);

  changeDir(S("DIRLINK"), Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  EXPECT_EQ("C:\\", std::string(view(currentDir())));
  changeDir(S("INDIR"));
  EXPECT_EQ("C:\\INDIR", std::string(view(currentDir())));
  changeDir(S("\\"));

  TextFile file;
  openTextFile(file, S("FILELINK.TXT"), Check::quiet);
  EXPECT_EQ(errorFileNotFound, fetchError());
  eraseFile(S("CHAIN1.TXT"), Check::quiet);
  EXPECT_EQ(errorFileNotFound, fetchError());
  EXPECT_TRUE(hostExists("c/CHAIN1.TXT"));
  openTextFile(file, S("INFILE.TXT"));
  Str255 line;
  readTextLine(file, line);
  EXPECT_EQ("keep", std::string(view(line)));
  closeTextFile(file);

  HostPath ro;
  ASSERT_EQ(0, resolvePath("TOB.TXT", ro));
  EXPECT_EQ(errorWriteProtected, mayReplace(ro));
  EXPECT_EQ("secret", hostRead("out.txt"));
  EXPECT_EQ("old", hostRead("out/OLD.BAK"));
}

TEST_F(DriveMap, ADriveBehindALinkIsItsResolvedFolder) {
  ASSERT_EQ(0, symlink((root + "/c").c_str(), (root + "/clink").c_str()));
  setenv("KESTREL_DRIVES", ("C=" + root + "/clink").c_str(), 1);
  chdir((root + "/c/BBS").c_str());
  startFiles();
  EXPECT_EQ("C:\\BBS", std::string(view(currentDir())));
  EXPECT_EQ("C:\\BBS\\GFILES", dosPathOf(fs::canonical(root + "/c/BBS/GFILES").string()));
}

TEST_F(DriveMap, PathsThatDoNotFitAreNeverCut) {
  struct JoinCase { std::string dir, name, joined; bool fits; };
  const std::string d251 = "C:\\" + std::string(248, 'D');
  const JoinCase joins[] = {
      {"C:\\BBS", "X.BAK", "C:\\BBS\\X.BAK", true},
      {"C:\\BBS\\", "X.BAK", "C:\\BBS\\X.BAK", true},
      {"C:", "X.BAK", "C:X.BAK", true},
      {"", "X.BAK", "X.BAK", true},
      {d251, "X.B", d251 + "\\X.B", true},  // 255 fits
      {d251, "X.BA", (d251 + "\\X.BA").substr(0, 254) + '\0', false},
  };
  for (const JoinCase& j : joins) {
    Str255 path = S("old");
    EXPECT_EQ(j.fits, joinDosPath(path, j.dir, j.name)) << j.dir << " + " << j.name;
    EXPECT_EQ(j.joined, std::string(view(path))) << j.dir << " + " << j.name;
    EXPECT_EQ(!j.fits, isUnfit(path));
  }
  Str255 whole;
  EXPECT_TRUE(takeDosPath(whole, std::string(255, 'A')));
  EXPECT_FALSE(takeDosPath(whole, std::string(256, 'A')));
  EXPECT_TRUE(isUnfit(whole));

  // The name the cut would make exists; no operation may reach it.
  std::string longName(250, 'N');
  std::string cutName = longName.substr(0, 255 - 7);  // after "C:\BBS\"
  hostWrite("c/BBS/" + cutName, "bystander");
  Str255 path;
  ASSERT_FALSE(joinDosPath(path, "C:\\BBS", longName));
  TextFile file;
  createTextFile(file, path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  EXPECT_FALSE(file.isOpen);
  openTextFile(file, path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  createNewTextFile(file, path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  RecordFile records;
  openRecordFile(records, path, 132, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  eraseFile(path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  makeDir(path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  changeDir(path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  FileSearch search;
  Str255 name;
  EXPECT_EQ(errorPathNotFound, findFirst(path, search, name));
  EXPECT_EQ("bystander", hostRead("c/BBS/" + cutName));
  EXPECT_EXIT(eraseFile(path), ::testing::ExitedWithCode(3), "");

  // A line longer than its string says so, for a caller that needs it whole.
  hostWrite("c/LONG.CFG", std::string(300, 'L') + "\r\nshort\r\n");
  openTextFile(file, S("LONG.CFG"));
  Str255 line;
  readTextLine(file, line);
  EXPECT_TRUE(file.isLineCut);
  EXPECT_EQ(255, line.length);
  readTextLine(file, line);
  EXPECT_FALSE(file.isLineCut);
  closeTextFile(file);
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
