/*
 * Checks that text put into a fixed-capacity counted string is cut, not refused, when it outgrows
 * the room left, and that changes of case touch only the ASCII letters. The host-path cases pin
 * down that a joining slash is added only when the folder lacks one.
 */
#include "dos_string.h"

#include <gtest/gtest.h>

#include <string>

TEST(CountedString, AssignAndAppendCutAtTheCapacity) {
  Str255 s;
  assign(s, std::string(300, 'x'));
  EXPECT_EQ(255, s.length);
  append(s, "more");
  EXPECT_EQ(255, s.length);

  CountedString<4> flag;
  assign(flag, "N   extra");
  EXPECT_EQ("N   ", view(flag));
  assign(flag, "Y");
  append(flag, "ESNO");
  EXPECT_EQ("YESN", view(flag));
}

TEST(CountedString, ConcatCutsAsEachPartIsAdded) {
  Str255 dir;
  assign(dir, std::string(250, 'D'));
  Str255 path = concat(dir, "\\", "Test.Txt");
  EXPECT_EQ(255, path.length);
  // 250 letters and the backslash make 251, so four of the name's eight characters still fit.
  EXPECT_EQ(std::string(250, 'D') + "\\Test", view(path));
}

TEST(CountedString, UpperCaseChangesOnlyAToZ) {
  Str255 s;
  // The backquote and { are the neighbours of a and z in ASCII, so a range check that is off by
  // one shows here.
  assign(s, "c:\\bbs \x84\x94 z{`a");
  upperCase(s);
  EXPECT_EQ("C:\\BBS \x84\x94 Z{`A", view(s));
}

TEST(CountedString, AppendNumberHasNoPadding) {
  struct Case { long long n; const char* text; };
  const Case cases[] = {{0, "0"}, {7, "7"}, {40000, "40000"}, {-12, "-12"}};
  for (const Case& c : cases) {
    Str255 s;
    appendNumber(s, c.n);
    EXPECT_EQ(c.text, view(s)) << c.n;
  }
}

TEST(CaseHelpers, ChangeOnlyAsciiLettersAndJoinWithOneSlash) {
  EXPECT_EQ("bbs.cfg \x8e\xe9 [x]", lowerCase("BBS.Cfg \x8e\xe9 [X]"));
  EXPECT_EQ('Z', upperAscii('z'));
  EXPECT_EQ('{', upperAscii('{'));
  EXPECT_EQ('@', lowerAscii('@'));
  EXPECT_TRUE(sameLetters("Config.BBS", "CONFIG.bbs"));
  EXPECT_FALSE(sameLetters("CONFIG.BB", "CONFIG.BBS"));
  EXPECT_FALSE(sameLetters("A[", "a{"));  // [ and { differ by the case bit only
  EXPECT_EQ("/bbs", joinHost("/", "bbs"));
  EXPECT_EQ("/srv/bbs/x", joinHost("/srv/bbs", "x"));
  EXPECT_EQ("/srv/bbs/x", joinHost("/srv/bbs/", "x"));
}
