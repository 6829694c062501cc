/*
 * Builds a small board in a temporary folder, runs the creator over it with scripted keys, and
 * turns the transcript into short strings that tests can compare. A test joins key scripts, passes
 * them to run(), and then reads the saved file through the board or searches the events. The event
 * helpers compare whole strings, so an expected text must be split exactly as the program wrote
 * it.
 */
#include "config_support.h"

#include <algorithm>
#include <filesystem>

// The nested first path also provides BBS and BBS/GFILES, so all four default directories exist.
CreatorBoard::CreatorBoard() {
  for (const char* d : {"BBS/GFILES/TXTFILES", "BBS/MSGS", "KESTREL"}) makeDirs(c(d));
}

std::string CreatorBoard::c(const std::string& relative) const {
  return relative.empty() ? dir.path("c") : dir.path("c/" + relative);
}

std::string CreatorBoard::startDir() const { return c("KESTREL"); }
std::string CreatorBoard::configPath() const { return c("KESTREL/Kestrel.Cfg"); }
std::string CreatorBoard::config() const { return readFile(configPath()); }

std::vector<std::string> CreatorBoard::startDirNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(startDir()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

RunOptions CreatorBoard::options(const std::string& keys, const std::string& moreDrives,
                                 const std::string& driveOptions) const {
  RunOptions o;
  o.program = "kestrel-config";
  o.workDir = startDir();
  // driveOptions continues drive C's own entry, so it must come before moreDrives, which brings
  // its own leading semicolon, as in ";D=...".
  o.drives = "C=" + c() + driveOptions + moreDrives;
  o.input = keys;
  o.withComspec = false;
  o.timeoutSeconds = 30;
  return o;
}

RunResult CreatorBoard::run(const std::string& keys, const std::string& moreDrives,
                            const std::string& driveOptions) const {
  return runProgram(options(keys, moreDrives, driveOptions));
}

std::string answer(const std::string& typed) { return typed + "\n\n"; }

std::string defaults(int count) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += answer("");
  return keys;
}

// The zero byte is built by count because a "\0" literal would convert to an empty string.
std::string extendedKey(char scanCode) { return std::string(1, '\0') + scanCode; }

std::string firstPass(const std::string& userDirs) { return defaults(9) + answer(userDirs); }

std::vector<std::string> screenEvents(const std::string& transcript) {
  std::vector<std::string> events;
  for (const TranscriptEvent& e : readTranscript(transcript)) {
    if (e.kind == "text")
      events.push_back(std::to_string(e.fg) + "|" + e.text);
    else if (e.kind == "key")
      events.push_back("key " + std::to_string(e.code));
    else if (e.kind == "line")
      events.push_back("line " + e.text);
    else if (e.kind == "clear" || e.kind == "eol" || e.kind == "beep")
      events.push_back(e.kind);
  }
  return events;
}

// One event can satisfy one wanted string at most, so a text listed twice must occur twice. An
// empty list always matches.
bool inOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const std::string& e : events)
    if (next < wanted.size() && e == wanted[next]) ++next;
  return next == wanted.size();
}

int countOf(const std::vector<std::string>& events, const std::string& event) {
  return int(std::count(events.begin(), events.end(), event));
}

int indexOf(const std::vector<std::string>& events, const std::string& event, int from) {
  for (int i = std::max(from, 0); i < int(events.size()); ++i)
    if (events[std::size_t(i)] == event) return i;
  return -1;
}
