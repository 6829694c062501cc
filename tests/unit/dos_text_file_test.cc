// Text files: the line rule on reading (CR ends a line, Ctrl-Z the file,
// a long line cut at the string's length), CR LF on writing, new files that
// never replace anything, and writes skipped while an error is pending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos_file.h"
#include "drive_map_fixture.h"

namespace {

// Each refused case must report its error and leave the handle closed, and the host files are read
// back afterwards, so an error returned after the damage was done would still fail.
TEST_F(DriveMap, NewFilesNeverReplaceAnything) {
  hostWrite("c/TAKEN.$$$", "operator's");
  hostWrite("outside.txt", "precious");
  // The link's target exists, so a create that followed the link would empty outside.txt, which
  // the last check would show.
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

struct LineRuleCase {
  const char* what;
  std::string bytes;
  // The list must reach the end of the file, since atEndOfText is checked after it. A trailing ""
  // stands for a read made with nothing left.
  std::vector<std::string> lines;  // the first lines read
};

TEST_F(DriveMap, TextLinesFollowTheLineRule) {
  // CR takes at most one LF with it, so "A\r\n\nB" gives "A" and then "\nB". Of 300 x's the first
  // 255 are kept and the other 45 dropped, so the next read starts at "NEXT". The literal after
  // \x1A is split because C would otherwise be read as a further hex digit.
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
      // A read at the end of the file must empty the string, and old text left in it would show
      // here.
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
  // Four characters fit, so "N   extra" leaves "N   " and the rest of that line is discarded, not
  // handed to the next read.
  CountedString<4> flag;
  readTextLine(file, flag);
  EXPECT_EQ("N   ", view(flag));
  readTextLine(file, flag);
  EXPECT_EQ("Y", view(flag));
  // Both lines are used up by now, so this skip runs at the end of the file and must leave it
  // there.
  skipTextLine(file);
  EXPECT_TRUE(atEndOfText(file));
}

TEST_F(DriveMap, WrittenLinesEndInCrLf) {
  TextFile file;
  createTextFile(file, S("C:\\OUT.LOG"));
  writeTextLine(file, "one");
  // An empty line still writes its CR LF, which makes 5 + 2 bytes in all.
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
  // The close must release the file despite the pending error and leave that error in place for
  // fetchError.
  closeTextFile(file, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  EXPECT_EQ("", hostRead("c/OUT.LOG"));
  EXPECT_FALSE(file.isOpen);
}

}  // namespace
