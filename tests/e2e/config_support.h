// Driving the built kestrel-config over a small board on drive C, with key
// scripts, and reading its screens back from the transcript and the dump.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

// A board on drive C with the four default directories, the creator started
// in C:\KESTREL.
struct CreatorBoard {
  CreatorBoard();
  std::string c(const std::string& relative = "") const;  // host path on drive C
  std::string startDir() const;                            // C:\KESTREL on the host
  std::string configPath() const;                          // C:\KESTREL\Kestrel.Cfg
  std::string config() const;                              // its bytes
  // The host names in the start-up directory, sorted.
  std::vector<std::string> startDirNames() const;
  // How run() starts the creator, for a test that adds to it.
  RunOptions options(const std::string& keys, const std::string& moreDrives = "",
                     const std::string& driveOptions = "") const;
  RunResult run(const std::string& keys, const std::string& moreDrives = "",
                const std::string& driveOptions = "") const;
  TempDir dir;
};

// Key scripts: `typed` and Enter as the answer, then Enter at the confirmation.
inline std::string answer(const std::string& typed);
// The same for `count` questions answered with their defaults.
inline std::string defaults(int count);
// An extended key: 0, then its scan code.
inline std::string extendedKey(char scanCode);
constexpr const char* escKey = "\x1b";
// Questions 1 to 9 with their defaults, question 0 answered `userDirs`.
inline std::string firstPass(const std::string& userDirs);

// The transcript in short form, one string per event: "clear", "eol", "beep",
// "FG|text", "key CODE", "line TEXT" (pauses and the exit left out).
inline std::vector<std::string> screenEvents(const std::string& transcript);
// True when `wanted` appears in `events` in this order, other events between.
inline bool inOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted);
inline int countOf(const std::vector<std::string>& events, const std::string& event);
// The index of the first event equal to `event` at or after `from`, or -1.
inline int indexOf(const std::vector<std::string>& events, const std::string& event, int from = 0);

// `text` padded with spaces to 80 screen columns (UTF-8 characters).
inline std::string screenLine(const std::string& text);
// The lines, each ended by CR LF.
inline std::string crlf(const std::vector<std::string>& lines);

// Defined here: the test build compiles only the *_test.cc files of this
// folder besides e2e_support.cc.

inline CreatorBoard::CreatorBoard() {
  for (const char* d : {"BBS/GFILES/TXTFILES", "BBS/MSGS", "KESTREL"}) makeDirs(c(d));
}

inline std::string CreatorBoard::c(const std::string& relative) const {
  return relative.empty() ? dir.path("c") : dir.path("c/" + relative);
}

inline std::string CreatorBoard::startDir() const { return c("KESTREL"); }
inline std::string CreatorBoard::configPath() const { return c("KESTREL/Kestrel.Cfg"); }
inline std::string CreatorBoard::config() const { return readFile(configPath()); }

inline std::vector<std::string> CreatorBoard::startDirNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(startDir()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline RunOptions CreatorBoard::options(const std::string& keys, const std::string& moreDrives,
                                        const std::string& driveOptions) const {
  RunOptions o;
  o.program = "kestrel-config";
  o.workDir = startDir();
  o.drives = "C=" + c() + driveOptions + moreDrives;
  o.input = keys;
  o.withComspec = false;
  o.timeoutSeconds = 30;
  return o;
}

inline RunResult CreatorBoard::run(const std::string& keys, const std::string& moreDrives,
                                   const std::string& driveOptions) const {
  return runProgram(options(keys, moreDrives, driveOptions));
}

inline std::string answer(const std::string& typed) { return typed + "\n\n"; }

inline std::string defaults(int count) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += answer("");
  return keys;
}

inline std::string extendedKey(char scanCode) { return std::string(1, '\0') + scanCode; }

inline std::string firstPass(const std::string& userDirs) { return defaults(9) + answer(userDirs); }

inline std::vector<std::string> screenEvents(const std::string& transcript) {
  std::vector<std::string> events;
  for (const std::string& e : transcriptEvents(transcript)) {
    std::string kind = jsonField(e, "e");
    if (kind == "text")
      events.push_back(std::to_string(jsonInt(e, "fg")) + "|" + jsonField(e, "s"));
    else if (kind == "key")
      events.push_back("key " + std::to_string(jsonInt(e, "code")));
    else if (kind == "line")
      events.push_back("line " + jsonField(e, "s"));
    else if (kind == "clear" || kind == "eol" || kind == "beep")
      events.push_back(kind);
  }
  return events;
}

inline bool inOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const std::string& e : events)
    if (next < wanted.size() && e == wanted[next]) ++next;
  return next == wanted.size();
}

inline int countOf(const std::vector<std::string>& events, const std::string& event) {
  return int(std::count(events.begin(), events.end(), event));
}

inline int indexOf(const std::vector<std::string>& events, const std::string& event, int from) {
  for (int i = std::max(from, 0); i < int(events.size()); ++i)
    if (events[std::size_t(i)] == event) return i;
  return -1;
}

inline std::string screenLine(const std::string& text) {
  int columns = 0;
  for (unsigned char ch : text)
    if ((ch & 0xC0) != 0x80) ++columns;
  return text + std::string(std::size_t(std::max(0, 80 - columns)), ' ');
}

inline std::string crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}
