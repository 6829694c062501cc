// The runner's end-to-end fixture: a board in a temporary folder, with drive
// B: as the backup destination, started from one of two presets.
//   Board       drive C: holds C:\BBS (where Kestrel.Cfg is and the runner
//               starts), drive D: is spare; the configuration is the
//               creator's defaults, and addAreas() fills the four areas.
//   RunnerSite  drive C: holds the start-up directory C:\ with Kestrel.Cfg;
//               the configuration has nothing to archive and both later
//               phases off.
// A test changes only the configuration lines it is about.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "e2e_support.h"

// What sets one starting point apart from the other.
struct RunnerPreset {
  std::vector<std::string> config;  // the ten lines of Kestrel.Cfg
  std::string startDir;             // relative to drive C:
  bool hasDriveD = false;
  int timeoutSeconds = 60;
};
extern const RunnerPreset boardPreset, sitePreset;

struct RunnerBoard {
  explicit RunnerBoard(const RunnerPreset& preset);

  // Host paths on drive C:, B: and D:.
  std::string c(const std::string& rel = "") const { return tmp.path("c/" + rel); }
  std::string b(const std::string& rel = "") const { return tmp.path("b/" + rel); }
  std::string d(const std::string& rel = "") const { return tmp.path("d/" + rel); }

  // The four board directories with a few files of the kinds each SOME list
  // picks and one each it leaves out, and two *.BAK files in the main one.
  void addAreas() const;

  std::string configText() const;  // `config` as Kestrel.Cfg holds it
  // Writes `config` (then `tail`) into the start-up directory.
  void writeConfig(const std::string& tail = "") const;
  // How the runner is started: in the start-up directory, over `drives`.
  RunOptions options() const;
  // Writes `config`, then runs the runner; `options` as the test sets them,
  // the program, work directory and drives filled in where left empty.
  RunResult run(RunOptions options) const;
  // Runs with whatever Kestrel.Cfg the start-up directory holds.
  RunResult runAsIs(RunOptions options) const;
  RunResult runAsIs() const { return runAsIs(options()); }

  std::vector<std::string> log() const;  // B:\KESTR541.LOG, line by line

  TempDir tmp;
  std::vector<std::string> config;
  std::string drives;
  std::string startDir;  // host directory the runner starts in
  int timeoutSeconds;
};

// The two presets by name; Board's runs take the runner's arguments.
struct Board : RunnerBoard {
  Board() : RunnerBoard(boardPreset) {}
  RunResult run(const std::vector<std::string>& args = {}, bool withComspec = true) const;
  // Runs with Kestrel.Cfg as it is on disk.
  RunResult runRaw(const std::vector<std::string>& args = {}, bool withComspec = true) const;
};
struct RunnerSite : RunnerBoard {
  RunnerSite() : RunnerBoard(sitePreset) {}
  RunResult run() const { return RunnerBoard::run(options()); }
  RunResult run(RunOptions o) const { return RunnerBoard::run(o); }
};

// The run lock every run leaves in its backup folder, hidden.
inline const std::string runLockName = ".kestrel-run.lock";

// The header every run writes at the top of its log.
inline const std::string logRule = "             -------------------------------------";
inline const std::string logWelcome = "             Welcome to the Kestrel v5.43 Log File";
inline const std::string logHeader = logRule + "\r\n" + logWelcome + "\r\n" + logRule + "\r\n";

// The transcript in short forms, all read by readTranscript().
// One event, so a test can list what it expects: "text S @FG,BG" (with "*"
// when blinking), "pause MS", "beep", "eol", "window X1,Y1,X2,Y2",
// "exec TAIL", "key N", "error N", "exit N", "clear".
std::string shortEvent(const TranscriptEvent& event);
std::string shortEvent(const std::string& eventLine);  // one JSON line
std::vector<std::string> shortEvents(const RunResult& r);
// The events from the first one that starts with `first` (empty when none).
std::vector<std::string> eventsFrom(const RunResult& r, const std::string& first);
// The first `n` of `events` (all of them when fewer).
std::vector<std::string> firstOf(const std::vector<std::string>& events, std::size_t n);
// Every text written, joined, with "|" for a line end and "*" for a beep.
std::string screenText(const RunResult& r);
// The texts of the "text" events, in order.
std::vector<std::string> textsOf(const RunResult& r);
bool hasText(const RunResult& r, const std::string& needle);
// The tails handed to the interpreter, in order, and the directories it was
// started in.
std::vector<std::string> execTails(const RunResult& r);
std::vector<std::string> execCwds(const RunResult& r);
// The foreground (with 16 added when blinking) of the first text event that
// is exactly `s`, or -1.
int colourOf(const RunResult& r, const std::string& s);

// The attribute of every cell from `x1` to `x2` of `row` is `attr`.
bool rowHasAttr(const Dump& dump, int row, int x1, int x2, int attr);
// `text` cut or padded with spaces to 80 columns, as a dump row shows it.
std::string row80(const std::string& text);
// The first row of the dump that starts with `prefix` (0: none).
int findRow(const Dump& dump, const std::string& prefix);

// The names in a host directory, sorted; the same in upper case.
std::vector<std::string> dirNames(const std::string& hostPath);
std::vector<std::string> upperAll(std::vector<std::string> names);
// True once `hostDir` holds a name outside `known`: the archiver's temporary
// file beside the archive it is rebuilding.
bool holdsOtherThan(const std::string& hostDir, const std::vector<std::string>& known);

// One FBOARDS.DAT record: the 40 bytes the runner skips, then the name and
// the path with their length bytes (written as given, even when too long).
std::string fileBoardRecord(const std::string& name, const std::string& path,
                            int nameLength = -1, int pathLength = -1);

// A file of `megabytes` random bytes: deflating it takes long enough for a
// signal, or a medium taken out, to arrive while the archiver is at work.
// False when it could not be written.
bool writeRandomFile(const std::string& hostPath, int megabytes);
