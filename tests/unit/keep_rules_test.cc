// KESTREL_KEEP: the setting as read, and which generations its rules keep.
#include "keep_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the two steps from setting to decision. parseKeepRules fills a KeepRules from the text
// and returns an empty string, or the reason for refusing it; keptBy then takes the generations
// with those rules and returns, for each one in the order given, the names of what keeps it. The
// table test runs both steps, so a parser failure stops it before that case's generations are
// judged.
TEST(KeepRules, ReadsEveryRuleAndGivesItBackInOrder) {
  KeepRules rules;
  // The rules are given out of order and with five different numbers, so a swapped field or a text
  // that merely echoes the input shows.
  ASSERT_EQ(parseKeepRules("yearly=2,daily=7,last=3,monthly=12,weekly=4", rules), "");
  EXPECT_EQ(rules.last, 3);
  EXPECT_EQ(rules.daily, 7);
  EXPECT_EQ(rules.weekly, 4);
  EXPECT_EQ(rules.monthly, 12);
  EXPECT_EQ(rules.yearly, 2);
  EXPECT_EQ(keepRulesText(rules), "last=3,daily=7,weekly=4,monthly=12,yearly=2");
}

TEST(KeepRules, RefusesEveryMalformedValueSayingWhat) {
  struct Case {
    const char* text;
    const char* says;
  };
  // Only a comma parts two rules: in "daily=7;weekly=4" the value of daily is "7;weekly=4", which
  // is no number. There is an upper limit too, and 1000000 is past it.
  const Case cases[] = {
      {"daily", "\"daily\" has no \"=N\""},
      {"hourly=3", "\"hourly\" is not a rule"},
      {"Daily=3", "\"Daily\" is not a rule"},
      {"daily=7,daily=3", "\"daily\" is given twice"},
      {"daily=0", "N must be a whole number from 1"},
      {"daily=-1", "N must be a whole number from 1"},
      {"daily=", "N must be a whole number from 1"},
      {"daily=7x", "N must be a whole number from 1"},
      {"daily=1000000", "N must be a whole number from 1"},
      {"daily=7,", "an empty rule"},
      {",daily=7", "an empty rule"},
      {"daily=7;weekly=4", "N must be a whole number from 1"},
      {" daily=7", "\" daily\" is not a rule"},
  };
  for (const Case& c : cases) {
    KeepRules rules;
    std::string why = parseKeepRules(c.text, rules);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.text << ": " << why;
    // No text above contains this sample, so a message that only quotes the input does not pass.
    EXPECT_NE(why.find("daily=7,weekly=4"), std::string::npos) << c.text << ": " << why;
  }
}

// The defaults make an unpinned run that ended well; the sequence, not the date, says which of two
// is newer.
GenerationFacts night(long long sequence, int year, int month, int day, int exitCode = 0, bool isPinned = false) {
  return {sequence, year, month, day, exitCode, isPinned};
}

// One table: the generations (in the order HISTORY lists them, not by
// age), the rules, and what each is kept by.
TEST(KeepRules, KeepsWhatResticsForgetKeeps) {
  struct Case {
    const char* name;
    const char* rules;
    std::vector<GenerationFacts> generations;
    // One string per generation, at the same index; empty means nothing keeps it.
    std::vector<std::string> kept;
  };
  // Counting goes from the highest sequence down. With daily=2 and nights 3, 4 and 5 on the 3rd,
  // 4th and 3rd, night 5 takes the 3rd, night 4 the 4th, and night 3 finds its day taken. "newest
  // good" is the highest sequence with exit code 0 and is added whatever the rules say: after two
  // runs ending 23, night 2 is kept by it alone, while "last" counts the failed runs as well.
  const Case cases[] = {
      {"last keeps the newest N by sequence",
       "last=2",
       {night(1, 2027, 1, 1), night(3, 2027, 1, 3), night(2, 2027, 1, 2)},
       {"", "last, newest good", "last"}},
      {"daily keeps the newest of each of the N newest days",
       "daily=2",
       {night(1, 2027, 1, 3), night(2, 2027, 1, 3), night(3, 2027, 1, 4), night(4, 2027, 1, 4),
        night(5, 2027, 1, 6)},
       {"", "", "", "daily", "daily, newest good"}},
      {"days without a generation are not counted",
       "daily=3",
       {night(1, 2026, 12, 1), night(2, 2026, 12, 20), night(3, 2027, 1, 4), night(4, 2027, 1, 5)},
       {"", "daily", "daily", "daily, newest good"}},
      {"weekly counts ISO weeks across the new year",
       // 2026-12-28 (Mon) to 2027-01-03 (Sun) are one ISO week, 2027-W53 does not exist.
       "weekly=2",
       {night(1, 2026, 12, 27), night(2, 2026, 12, 28), night(3, 2027, 1, 3), night(4, 2027, 1, 4)},
       {"", "", "weekly", "weekly, newest good"}},
      {"monthly and yearly",
       "monthly=2,yearly=2",
       {night(1, 2025, 6, 1), night(2, 2026, 11, 30), night(3, 2026, 12, 31), night(4, 2027, 1, 1)},
       {"", "", "monthly, yearly", "monthly, yearly, newest good"}},
      {"a generation kept by two rules is named by both",
       "last=1,daily=1,weekly=1",
       {night(1, 2027, 1, 4), night(2, 2027, 1, 4)},
       {"", "last, daily, weekly, newest good"}},
      {"the newest good run stays when newer ones ended 23",
       "last=2",
       {night(1, 2027, 1, 1, 0), night(2, 2027, 1, 2, 0), night(3, 2027, 1, 3, 23), night(4, 2027, 1, 4, 23)},
       {"", "newest good", "last", "last"}},
      {"no good run at all: only the rules",
       "last=1",
       {night(1, 2027, 1, 1, 23), night(2, 2027, 1, 2, 23)},
       {"", "last"}},
      {"a pinned generation stays whatever its age",
       "daily=1",
       {night(1, 2020, 5, 5, 0, true), night(2, 2027, 1, 3), night(3, 2027, 1, 4)},
       {"pinned", "", "daily, newest good"}},
      {"a clock set back: the highest sequence is still the newest",
       // Tonight (5) was started with a clock a day behind last night's (4).
       "last=1,daily=1",
       {night(3, 2027, 1, 3), night(4, 2027, 1, 4), night(5, 2027, 1, 3)},
       {"", "", "last, daily, newest good"}},
      {"a clock set back: the day rule counts each day once",
       "daily=2",
       {night(3, 2027, 1, 3), night(4, 2027, 1, 4), night(5, 2027, 1, 3)},
       {"", "daily", "daily, newest good"}},
      {"two runs in one second: both are nights of one day",
       "daily=7",
       {night(1, 2027, 1, 4), night(2, 2027, 1, 4)},
       {"", "daily, newest good"}},
      {"nothing at all", "daily=7", {}, {}},
  };
  for (const Case& c : cases) {
    KeepRules rules;
    ASSERT_EQ(parseKeepRules(c.rules, rules), "") << c.name;
    EXPECT_EQ(keptBy(c.generations, rules), c.kept) << c.name;
  }
}

}  // namespace
