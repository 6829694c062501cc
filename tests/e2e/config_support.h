// Driving the built kestrel-config over a small board on drive C, with key
// scripts, and reading its screens back from the transcript and the dump.
#pragma once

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
std::string answer(const std::string& typed);
// The same for `count` questions answered with their defaults.
std::string defaults(int count);
// An extended key: 0, then its scan code.
std::string extendedKey(char scanCode);
constexpr const char* escKey = "\x1b";
// Questions 1 to 9 with their defaults, question 0 answered `userDirs`.
std::string firstPass(const std::string& userDirs);

// The transcript in short form, one string per event: "clear", "eol", "beep",
// "FG|text", "key CODE", "line TEXT" (pauses and the exit left out).
std::vector<std::string> screenEvents(const std::string& transcript);
// True when `wanted` appears in `events` in this order, other events between.
bool inOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted);
int countOf(const std::vector<std::string>& events, const std::string& event);
// The index of the first event equal to `event` at or after `from`, or -1.
int indexOf(const std::vector<std::string>& events, const std::string& event, int from = 0);
