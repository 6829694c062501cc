// Which kept nights stay: KESTREL_KEEP's rules, read and applied as restic's
// `forget --keep-*` applies them. Nothing here looks at a disk or a clock, so
// every decision can be tried on a table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// How many of each kind to keep; 0 for a rule not given.
struct KeepRules {
  int last = 0, daily = 0, weekly = 0, monthly = 0, yearly = 0;
};
// Reads "daily=7,weekly=4,monthly=12": "" with `rules` set, or what is wrong
// with the value, in words for standard error.
std::string parseKeepRules(std::string_view text, KeepRules& rules);
// The rules as a value of the setting, in a fixed order ("daily=7,weekly=4").
std::string keepRulesText(const KeepRules& rules);

// What the rules weigh of one generation, as its manifest and folder say.
struct GenerationFacts {
  long long sequence = 0;         // one above the highest before it: the order of the nights
  int year = 0, month = 0, day = 0;  // the run's local start date
  int exitCode = 0;
  bool isPinned = false;          // its folder holds a file named KEEP
};
// For each of `generations` (in any order), the rules that keep it, joined
// by ", " in a fixed order ("daily, weekly"; "pinned"; "newest good"), or ""
// for a generation no rule keeps.
//   last=N     the N newest;
//   daily=N    the newest of each of the N newest days that have one, and
//   weekly=N   so on for ISO weeks,
//   monthly=N  months
//   yearly=N   and years;
//   pinned     a KEEP file in its folder;
//   newest good  the newest whose run ended 0, whatever the rules.
// "Newest" is always the highest sequence, never the date: a clock set back
// does not make tonight older than last night.
std::vector<std::string> keptBy(const std::vector<GenerationFacts>& generations, const KeepRules& rules);
