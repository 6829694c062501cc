/*
 * Builds drives as folders in a temporary directory, runs the program over them and turns its
 * results into values that tests can compare. A test creates the fixture, edits `config` and adds
 * files; run() then writes the configuration and passes on to runAsIs(), which starts the program,
 * so later edits to `config` have no effect on that run. The transcript helpers keep no state:
 * they parse the result's transcript anew on each call. The remaining helpers read screen dumps
 * and host directories or make input files.
 */
#include "runner_board.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

// Tests change these lines by index from 0: the backup directory, the four areas at 1 to 4, the
// amount at 5, the erasing of *.BAK files at 6, the log name at 7, the DIR phase at 8 and the user
// entries at 9.
const RunnerPreset boardPreset = {
    {"B:", "C:\\BBS", "C:\\BBS\\GFILES", "C:\\BBS\\GFILES\\TXTFILES", "C:\\BBS\\MSGS", "ALL", "Y",
     "KESTR541.LOG", "Y", "N"},
    "BBS", true, 300};
const RunnerPreset sitePreset = {
    {"B:", "----", "----", "----", "----", "ALL", "N", "kestr541.log", "N", "N"}, "", false, 60};

// c() reads tmp, so tmp must stay declared before startDir: members are initialised in the order
// of their declaration, not of this list.
RunnerBoard::RunnerBoard(const RunnerPreset& preset)
    : config(preset.config), startDir(c(preset.startDir)), timeoutSeconds(preset.timeoutSeconds) {
  makeDirs(c(""));
  makeDirs(b(""));
  drives = "C=" + c("") + ";B=" + b("");
  if (preset.hasDriveD) {
    makeDirs(d(""));
    drives += ";D=" + tmp.path("d");
  }
}

void RunnerBoard::addAreas() const {
  auto fill = [&](const std::string& area, std::initializer_list<const char*> names) {
    for (const char* f : names) writeFile(c(area + f), std::string("data of ") + f + "\r\n");
  };
  fill("BBS/", {"ORB.EXE", "ORB.OVL", "USERS.DAT", "ORB.BAT", "NODES.LST", "ORB.CFG", "README.DOC",
                "USERS.BAK", "ORB.BAK"});
  fill("BBS/GFILES/", {"SYSOP.LOG", "BULLETIN.BRD", "BOARDS.DAT", "MENUS.LST", "WELCOME.TXT",
                       "MENU.ANS"});
  fill("BBS/GFILES/TXTFILES/", {"MAIN.CLR", "NEWS.BRD", "LOGON.MSG", "BLOCK.FON", "NEWUSER.TXT",
                                "TOPTEN.DAT", "PICTURE.GIF"});
  fill("BBS/MSGS/", {"GENERAL.MSG", "GENERAL.IDX"});
}

std::string RunnerBoard::configText() const { return crlf(config); }

void RunnerBoard::writeConfig(const std::string& tail) const {
  // The tail is appended untouched, so it must bring its own line ends.
  writeFile(startDir + "/Kestrel.Cfg", configText() + tail);
}

RunOptions RunnerBoard::options() const {
  RunOptions o;
  o.program = "kestrel";
  o.workDir = startDir;
  o.drives = drives;
  o.timeoutSeconds = timeoutSeconds;
  return o;
}

RunResult RunnerBoard::run(RunOptions options) const {
  writeConfig();
  return runAsIs(options);
}

RunResult RunnerBoard::runAsIs(RunOptions options) const {
  // The program is set whatever the caller chose, while the work directory and drives are filled
  // in only when empty. The fixture's timeout is not applied here; it comes with options(), which
  // is the place to start from.
  options.program = "kestrel";
  if (options.workDir.empty()) options.workDir = startDir;
  if (options.drives.empty()) options.drives = drives;
  return runProgram(options);
}

// The path is fixed at the root of B:, so a test that changes the backup directory or the log name
// has to read its log itself.
std::vector<std::string> RunnerBoard::log() const { return crlfLines(readFile(b("KESTR541.LOG"))); }

RunResult Board::run(const std::vector<std::string>& args, bool withComspec) const {
  writeConfig();
  return runRaw(args, withComspec);
}

RunResult Board::runRaw(const std::vector<std::string>& args, bool withComspec) const {
  // Without a preceding writeConfig() or addAreas() nothing may have made the start directory yet.
  makeDirs(startDir);
  RunOptions o = options();
  o.args = args;
  o.withComspec = withComspec;
  return runAsIs(o);
}

std::string shortEvent(const TranscriptEvent& e) {
  if (e.kind == "text")
    return "text " + e.text + " @" + std::to_string(e.fg) + "," + std::to_string(e.bg) +
           (e.isBlinking ? "*" : "");
  if (e.kind == "pause") return "pause " + std::to_string(e.ms);
  if (e.kind == "window")
    return "window " + std::to_string(e.x1) + "," + std::to_string(e.y1) + "," +
           std::to_string(e.x2) + "," + std::to_string(e.y2);
  if (e.kind == "exec") return "exec " + e.tail;
  if (e.kind == "key" || e.kind == "error" || e.kind == "exit")
    return e.kind + " " + std::to_string(e.code);
  return e.kind;
}

std::string shortEvent(const std::string& eventLine) {
  std::vector<TranscriptEvent> events = readTranscript(eventLine);
  return events.empty() ? "" : shortEvent(events.front());
}

std::vector<std::string> shortEvents(const RunResult& r) {
  std::vector<std::string> events;
  for (const TranscriptEvent& e : readTranscript(r.transcript)) events.push_back(shortEvent(e));
  return events;
}

std::vector<std::string> eventsFrom(const RunResult& r, const std::string& first) {
  std::vector<std::string> all = shortEvents(r);
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind(first, 0) == 0) return std::vector<std::string>(all.begin() + long(i), all.end());
  return {};
}

std::vector<std::string> firstOf(const std::vector<std::string>& events, std::size_t n) {
  return std::vector<std::string>(events.begin(), events.begin() + long(std::min(n, events.size())));
}

std::string screenText(const RunResult& r) {
  std::string all;
  for (const TranscriptEvent& e : readTranscript(r.transcript)) {
    // Pauses, commands and colour changes add nothing, so texts on either side of them run
    // together. A "*" may be a beep or a written asterisk.
    if (e.kind == "text") all += e.text;
    else if (e.kind == "eol") all += "|";
    else if (e.kind == "beep") all += "*";
  }
  return all;
}

// The events of one kind, read.
static std::vector<TranscriptEvent> eventsOfKind(const RunResult& r, const std::string& kind) {
  std::vector<TranscriptEvent> found;
  for (const TranscriptEvent& e : readTranscript(r.transcript))
    if (e.kind == kind) found.push_back(e);
  return found;
}

// One string field of every event of one kind, in order.
static std::vector<std::string> fieldOfEach(const RunResult& r, const std::string& kind,
                                            std::string TranscriptEvent::*field) {
  std::vector<std::string> values;
  // The member pointer selects the field, which lets texts, tails and directories share one walk.
  // Entry i of execTails() and of execCwds() therefore belongs to the same command.
  for (const TranscriptEvent& e : eventsOfKind(r, kind)) values.push_back(e.*field);
  return values;
}

std::vector<std::string> textsOf(const RunResult& r) {
  return fieldOfEach(r, "text", &TranscriptEvent::text);
}

bool hasText(const RunResult& r, const std::string& needle) {
  // Each event is searched alone; a phrase written in two pieces is found only through
  // screenText().
  for (const std::string& t : textsOf(r))
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<std::string> execTails(const RunResult& r) {
  return fieldOfEach(r, "exec", &TranscriptEvent::tail);
}

std::vector<std::string> execCwds(const RunResult& r) {
  return fieldOfEach(r, "exec", &TranscriptEvent::cwd);
}

int colourOf(const RunResult& r, const std::string& s) {
  for (const TranscriptEvent& e : eventsOfKind(r, "text"))
    if (e.text == s) return e.fg + (e.isBlinking ? 16 : 0);
  return -1;
}

bool rowHasAttr(const Dump& dump, int row, int x1, int x2, int attr) {
  // Both ends are included.
  for (int x = x1; x <= x2; ++x)
    if (dumpAttr(dump, x, row) != attr) return false;
  return true;
}

std::string row80(const std::string& text) {
  return text.size() >= 80 ? text.substr(0, 80) : screenLine(text);
}

int findRow(const Dump& dump, const std::string& prefix) {
  for (int row = 1; row <= 25; ++row)
    if (dumpRow(dump, row).rfind(prefix, 0) == 0) return row;
  return 0;
}

std::vector<std::string> dirNames(const std::string& hostPath) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, just like an empty one. readdir()
  // promises no order, hence the sort.
  if (DIR* dir = opendir(hostPath.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> upperAll(std::vector<std::string> names) {
  for (std::string& n : names)
    for (char& ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // Sorting must follow the case change: "B" sorts before "a", but "A" before "B".
  std::sort(names.begin(), names.end());
  return names;
}

bool holdsOtherThan(const std::string& hostDir, const std::vector<std::string>& known) {
  for (const std::string& name : dirNames(hostDir))
    if (std::find(known.begin(), known.end(), name) == known.end()) return true;
  return false;
}

std::string fileBoardRecord(const std::string& name, const std::string& path, int nameLength,
                            int pathLength) {
  // Bytes 0 to 39 are filler, 40 is the name length, 41 to 48 the name, 49 the path length and 50
  // to 131 the path. A negative length argument means the real size, so "GENERAL" stores 7 and
  // leaves byte 48 zero. A name of 10 characters stores 10 but only 8 bytes of text, and the
  // record stays 132 bytes long.
  std::string rec(132, '\0');
  for (int i = 0; i < 40; ++i) rec[std::size_t(i)] = 'x';
  rec[40] = char(nameLength < 0 ? int(name.size()) : nameLength);
  rec.replace(41, std::min<std::size_t>(name.size(), 8), name.substr(0, 8));
  rec[49] = char(pathLength < 0 ? int(path.size()) : pathLength);
  rec.replace(50, std::min<std::size_t>(path.size(), 82), path.substr(0, 82));
  return rec;
}

bool writeRandomFile(const std::string& hostPath, int megabytes) {
  std::string chunk(1 << 20, '\0');
  // The fixed seed makes the content the same on every run.
  std::mt19937 random(152);
  FILE* f = std::fopen(hostPath.c_str(), "wb");
  if (f == nullptr) return false;
  for (int i = 0; i < megabytes; ++i) {
    for (char& ch : chunk) ch = char(random());
    std::fwrite(chunk.data(), 1, chunk.size(), f);
  }
  return std::fclose(f) == 0;
}
