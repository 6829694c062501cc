// KESTREL_KEEP's rules: the setting read, and the one decision of which
// generations stay.
#include "keep_rules.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

struct RuleName {
  const char* name;
  int KeepRules::*count;
};
constexpr RuleName ruleNames[] = {
    {"last", &KeepRules::last},       {"daily", &KeepRules::daily},   {"weekly", &KeepRules::weekly},
    {"monthly", &KeepRules::monthly}, {"yearly", &KeepRules::yearly},
};

// Each rule once, with a count the folder names can bear: a generation a
// night for thirty years is well below it.
constexpr int mostKept = 99999;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long daysOf(int year, int month, int day) {
  long long y = year - (month <= 2 ? 1 : 0);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yearOfEra = y - era * 400;
  long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The ISO week (weeks begin on Monday; week 1 holds the year's first
// Thursday), as year * 100 + week: the week restic's weekly rule counts.
long long isoWeekOf(int year, int month, int day) {
  long long days = daysOf(year, month, day);
  int weekday = int(((days % 7) + 7 + 3) % 7) + 1;  // 1970-01-01 was a Thursday; Monday is 1
  // The Thursday of this date's week decides its year.
  long long thursday = days + (4 - weekday);
  int isoYear = year;
  if (thursday < daysOf(year, 1, 1)) isoYear = year - 1;
  else if (thursday >= daysOf(year + 1, 1, 1)) isoYear = year + 1;
  long long week = (thursday - daysOf(isoYear, 1, 1)) / 7 + 1;
  return isoYear * 100LL + week;
}

// `what` said of `part`, then the shape of a good value.
std::string refusal(std::string_view part, std::string_view what) {
  std::string line;
  if (!part.empty()) {
    line += '"';
    line.append(part);
    line += "\" ";
  }
  line.append(what);
  line += "; give rules such as daily=7,weekly=4 (last, daily, weekly, monthly, yearly)";
  return line;
}

}  // namespace

std::string parseKeepRules(std::string_view text, KeepRules& rules) {
  rules = KeepRules();
  std::set<std::string> given;
  std::size_t at = 0;
  while (true) {
    std::size_t end = text.find(',', at);
    std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    std::size_t equals = part.find('=');
    if (part.empty()) return refusal("", "an empty rule (two commas, or one at an end)");
    if (equals == std::string_view::npos) return refusal(part, "has no \"=N\"");
    std::string_view name = part.substr(0, equals), count = part.substr(equals + 1);
    const RuleName* rule = nullptr;
    for (const RuleName& known : ruleNames)
      if (name == known.name) rule = &known;
    if (rule == nullptr) return refusal(name, "is not a rule");
    if (!given.insert(std::string(name)).second) return refusal(name, "is given twice");
    long long n = 0;
    bool isNumber = !count.empty() && count.size() <= 6;
    for (char c : count) {
      if (c < '0' || c > '9') isNumber = false;
      else n = n * 10 + (c - '0');
    }
    if (!isNumber || n < 1 || n > mostKept)
      return refusal(part, "is not one: N must be a whole number from 1 to " + std::to_string(mostKept));
    rules.*(rule->count) = int(n);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return "";
}

std::string keepRulesText(const KeepRules& rules) {
  std::string text;
  for (const RuleName& rule : ruleNames) {
    if (rules.*(rule.count) == 0) continue;
    if (!text.empty()) text += ',';
    text += std::string(rule.name) + "=" + std::to_string(rules.*(rule.count));
  }
  return text;
}

std::vector<std::string> keptBy(const std::vector<GenerationFacts>& generations, const KeepRules& rules) {
  // Newest first, by sequence alone.
  std::vector<std::size_t> order(generations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return generations[a].sequence > generations[b].sequence;
  });
  std::vector<std::vector<std::string>> reasons(generations.size());
  // Each rule takes the newest generation of each period it has not yet
  // counted, until its count is used up; the last rule's period is the
  // generation itself.
  auto apply = [&](const char* name, int count, auto periodOf) {
    std::set<long long> seen;
    for (std::size_t i : order) {
      if (int(seen.size()) >= count) break;
      if (seen.insert(periodOf(generations[i], i)).second) reasons[i].push_back(name);
    }
  };
  apply("last", rules.last, [](const GenerationFacts&, std::size_t i) { return (long long)i; });
  apply("daily", rules.daily, [](const GenerationFacts& g, std::size_t) { return daysOf(g.year, g.month, g.day); });
  apply("weekly", rules.weekly, [](const GenerationFacts& g, std::size_t) { return isoWeekOf(g.year, g.month, g.day); });
  apply("monthly", rules.monthly, [](const GenerationFacts& g, std::size_t) { return g.year * 100LL + g.month; });
  apply("yearly", rules.yearly, [](const GenerationFacts& g, std::size_t) { return (long long)g.year; });
  for (std::size_t i = 0; i < generations.size(); ++i)
    if (generations[i].isPinned) reasons[i].push_back("pinned");
  for (std::size_t i : order)
    if (generations[i].exitCode == 0) {
      reasons[i].push_back("newest good");
      break;
    }
  std::vector<std::string> kept(generations.size());
  for (std::size_t i = 0; i < generations.size(); ++i)
    for (const std::string& reason : reasons[i]) kept[i] += (kept[i].empty() ? "" : ", ") + reason;
  return kept;
}
