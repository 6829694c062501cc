// A runner start-up for the spine, destination and safety tests: drive C:
// holds the start-up directory C:\ with Kestrel.Cfg, drive B: the backup.
// The configuration has nothing to archive and both later phases off, so a
// test changes only the lines it is about.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

struct RunnerSite {
  TempDir tmp;
  std::vector<std::string> config = {"B:",  "----", "----",         "----", "----",
                                     "ALL", "N",    "kestr541.log", "N",    "N"};
  std::string drives;
  std::string startDir;  // host directory the runner starts in

  RunnerSite() {
    makeDirs(c(""));
    makeDirs(b(""));
    drives = "C=" + c("") + ";B=" + b("");
    startDir = c("");
  }

  // Host paths on drive C: and B:.
  std::string c(const std::string& rel) const { return tmp.path("c/" + rel); }
  std::string b(const std::string& rel) const { return tmp.path("b/" + rel); }

  std::string configText() const {
    std::string text;
    for (const std::string& line : config) text += line + "\r\n";
    return text;
  }

  // Writes `config` into the start-up directory and runs the runner there.
  RunResult run(RunOptions options = {}) const {
    writeFile(startDir + "/Kestrel.Cfg", configText());
    return runAsIs(options);
  }
  // Runs with whatever Kestrel.Cfg the start-up directory holds.
  RunResult runAsIs(RunOptions options = {}) const {
    options.program = "kestrel";
    if (options.workDir.empty()) options.workDir = startDir;
    if (options.drives.empty()) options.drives = drives;
    return runProgram(options);
  }
};

// One transcript event in short form, so a test can list what it expects:
// "text S @FG,BG" (with "*" when blinking), "pause MS", "beep", "eol",
// "window X1,Y1,X2,Y2", "exec TAIL", "key N", "error N", "exit N", "clear".
inline std::string shortEvent(const std::string& event) {
  std::string kind = jsonField(event, "e");
  if (kind == "text")
    return "text " + jsonField(event, "s") + " @" + std::to_string(jsonInt(event, "fg")) + "," +
           std::to_string(jsonInt(event, "bg")) +
           (event.find("\"blink\":true") != std::string::npos ? "*" : "");
  if (kind == "pause") return "pause " + std::to_string(jsonInt(event, "ms"));
  if (kind == "window")
    return "window " + std::to_string(jsonInt(event, "x1")) + "," +
           std::to_string(jsonInt(event, "y1")) + "," + std::to_string(jsonInt(event, "x2")) +
           "," + std::to_string(jsonInt(event, "y2"));
  if (kind == "exec") return "exec " + jsonField(event, "tail");
  if (kind == "key") return "key " + std::to_string(jsonInt(event, "code"));
  if (kind == "error" || kind == "exit") return kind + " " + std::to_string(jsonInt(event, "code"));
  return kind;
}

inline std::vector<std::string> shortEvents(const RunResult& r) {
  std::vector<std::string> events;
  for (const std::string& e : transcriptEvents(r.transcript)) events.push_back(shortEvent(e));
  return events;
}

// The events from the first one that starts with `first` (empty when none).
inline std::vector<std::string> eventsFrom(const RunResult& r, const std::string& first) {
  std::vector<std::string> all = shortEvents(r);
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind(first, 0) == 0) return std::vector<std::string>(all.begin() + long(i), all.end());
  return {};
}

// The first `n` of `events` (all of them when fewer).
inline std::vector<std::string> firstOf(const std::vector<std::string>& events, std::size_t n) {
  return std::vector<std::string>(events.begin(), events.begin() + long(std::min(n, events.size())));
}

// The texts of the "text" events, in order.
inline std::vector<std::string> textsOf(const RunResult& r) {
  std::vector<std::string> texts;
  for (const std::string& e : eventsOf(r.transcript, "text")) texts.push_back(jsonField(e, "s"));
  return texts;
}

inline bool hasText(const RunResult& r, const std::string& needle) {
  for (const std::string& t : textsOf(r))
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

// The attribute of every cell from `x1` to `x2` of `row` is `attr`.
inline bool rowHasAttr(const Dump& dump, int row, int x1, int x2, int attr) {
  for (int x = x1; x <= x2; ++x)
    if (dumpAttr(dump, x, row) != attr) return false;
  return true;
}

// `text` padded with spaces to 80 columns, as a dump row shows it.
inline std::string row80(const std::string& text) {
  return text.size() >= 80 ? text.substr(0, 80) : text + std::string(80 - text.size(), ' ');
}

// The first row of the dump that starts with `prefix` (0: none).
inline int findRow(const Dump& dump, const std::string& prefix) {
  for (int row = 1; row <= 25; ++row)
    if (dumpRow(dump, row).rfind(prefix, 0) == 0) return row;
  return 0;
}
