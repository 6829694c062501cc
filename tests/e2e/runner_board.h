// A small board in a temporary folder for the runner's end-to-end tests:
// drive C: holds C:\BBS (where Kestrel.Cfg is and the runner starts), drive
// B: is the backup destination. The configuration starts from the creator's
// defaults; a test changes the lines it is about.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"

struct Board {
  TempDir tmp;
  std::vector<std::string> config = {
      "B:",          "C:\\BBS", "C:\\BBS\\GFILES", "C:\\BBS\\GFILES\\TXTFILES", "C:\\BBS\\MSGS",
      "ALL",         "Y",       "KESTR541.LOG",    "Y",                        "N"};
  std::string drives;

  Board() {
    drives = "C=" + c("") + ";B=" + b("") + ";D=" + tmp.path("d");
    makeDirs(b(""));
    makeDirs(tmp.path("d"));
  }

  // Host paths on drive C:, B: and D:.
  std::string c(const std::string& rel) const { return tmp.path("c/" + rel); }
  std::string b(const std::string& rel) const { return tmp.path("b/" + rel); }
  std::string d(const std::string& rel) const { return tmp.path("d/" + rel); }

  // The four board directories with a few files of the kinds each SOME list
  // picks and one each it leaves out, and two *.BAK files in the main one.
  void addAreas() {
    for (const char* f : {"ORB.EXE", "ORB.OVL", "USERS.DAT", "ORB.BAT", "NODES.LST", "ORB.CFG",
                          "README.DOC", "USERS.BAK", "ORB.BAK"})
      writeFile(c(std::string("BBS/") + f), std::string("data of ") + f + "\r\n");
    for (const char* f : {"SYSOP.LOG", "BULLETIN.BRD", "BOARDS.DAT", "MENUS.LST", "WELCOME.TXT",
                          "MENU.ANS"})
      writeFile(c(std::string("BBS/GFILES/") + f), std::string("data of ") + f + "\r\n");
    for (const char* f : {"MAIN.CLR", "NEWS.BRD", "LOGON.MSG", "BLOCK.FON", "NEWUSER.TXT",
                          "TOPTEN.DAT", "PICTURE.GIF"})
      writeFile(c(std::string("BBS/GFILES/TXTFILES/") + f), std::string("data of ") + f + "\r\n");
    for (const char* f : {"GENERAL.MSG", "GENERAL.IDX"})
      writeFile(c(std::string("BBS/MSGS/") + f), std::string("data of ") + f + "\r\n");
  }

  void writeConfig(const std::string& tail = "") const {
    std::string text;
    for (const std::string& line : config) text += line + "\r\n";
    writeFile(c("BBS/Kestrel.Cfg"), text + tail);
  }

  RunResult run(const std::vector<std::string>& args = {}, bool withComspec = true) {
    writeConfig();
    return runRaw(args, withComspec);
  }
  // Runs with Kestrel.Cfg as it is on disk.
  RunResult runRaw(const std::vector<std::string>& args = {}, bool withComspec = true) const {
    makeDirs(c("BBS"));
    RunOptions o;
    o.program = "kestrel";
    o.args = args;
    o.workDir = c("BBS");
    o.drives = drives;
    o.withComspec = withComspec;
    o.timeoutSeconds = 300;
    return runProgram(o);
  }

  std::vector<std::string> log() const { return crlfLines(readFile(b("KESTR541.LOG"))); }
};

// The tails handed to the interpreter, in order.
inline std::vector<std::string> execTails(const RunResult& r) {
  std::vector<std::string> tails;
  for (const std::string& e : eventsOf(r.transcript, "exec")) tails.push_back(jsonField(e, "tail"));
  return tails;
}
inline std::vector<std::string> execCwds(const RunResult& r) {
  std::vector<std::string> cwds;
  for (const std::string& e : eventsOf(r.transcript, "exec")) cwds.push_back(jsonField(e, "cwd"));
  return cwds;
}

// Every text written, joined, with "|" for a line end and "*" for a beep.
inline std::string screenText(const RunResult& r) {
  std::string all;
  for (const std::string& e : transcriptEvents(r.transcript)) {
    std::string kind = jsonField(e, "e");
    if (kind == "text") all += jsonField(e, "s");
    else if (kind == "eol") all += "|";
    else if (kind == "beep") all += "*";
  }
  return all;
}

// The foreground (with 16 added when blinking) of the first text event that
// is exactly `s`, or -1.
inline int colourOf(const RunResult& r, const std::string& s) {
  for (const std::string& e : eventsOf(r.transcript, "text"))
    if (jsonField(e, "s") == s)
      return jsonInt(e, "fg") + (e.find("\"blink\":true") != std::string::npos ? 16 : 0);
  return -1;
}

// The member names of an archive, sorted, by unzip's own listing.
inline std::vector<std::string> zipMembers(const std::string& hostPath) {
  RunOptions o;
  o.program = "/usr/bin/unzip";
  o.args = {"-Z1", hostPath};
  o.withComspec = false;
  RunResult r = runProgram(o);
  std::vector<std::string> names;
  std::string line;
  for (char ch : r.output) {
    if (ch == '\n') {
      if (!line.empty()) names.push_back(line);
      line.clear();
    } else if (ch != '\r') {
      line += ch;
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}
inline bool zipTestsClean(const std::string& hostPath) {
  RunOptions o;
  o.program = "/usr/bin/unzip";
  o.args = {"-tq", hostPath};
  o.withComspec = false;
  return runProgram(o).exitCode == 0;
}

// The names in a host directory, sorted.
inline std::vector<std::string> dirNames(const std::string& hostPath) {
  std::vector<std::string> names;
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

inline std::vector<std::string> upperAll(std::vector<std::string> names) {
  for (std::string& n : names)
    for (char& ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  std::sort(names.begin(), names.end());
  return names;
}

// One FBOARDS.DAT record: the 40 bytes the runner skips, then the name and
// the path with their length bytes (written as given, even when too long).
inline std::string fileBoardRecord(const std::string& name, const std::string& path,
                                   int nameLength = -1, int pathLength = -1) {
  std::string rec(132, '\0');
  for (int i = 0; i < 40; ++i) rec[std::size_t(i)] = 'x';
  rec[40] = char(nameLength < 0 ? int(name.size()) : nameLength);
  rec.replace(41, std::min<std::size_t>(name.size(), 8), name.substr(0, 8));
  rec[49] = char(pathLength < 0 ? int(path.size()) : pathLength);
  rec.replace(50, std::min<std::size_t>(path.size(), 82), path.substr(0, 82));
  return rec;
}

// True once `hostDir` holds a name outside `known`: the archiver's temporary
// file beside the archive it is rebuilding.
inline bool holdsOtherThan(const std::string& hostDir, const std::vector<std::string>& known) {
  for (const std::string& name : dirNames(hostDir))
    if (std::find(known.begin(), known.end(), name) == known.end()) return true;
  return false;
}

// A file of `megabytes` random bytes: deflating it takes long enough for a
// signal, or a medium taken out, to arrive while the archiver is at work.
// False when it could not be written.
inline bool writeRandomFile(const std::string& hostPath, int megabytes) {
  std::string chunk(1 << 20, '\0');
  std::mt19937 random(152);
  FILE* f = std::fopen(hostPath.c_str(), "wb");
  if (f == nullptr) return false;
  for (int i = 0; i < megabytes; ++i) {
    for (char& ch : chunk) ch = char(random());
    std::fwrite(chunk.data(), 1, chunk.size(), f);
  }
  return std::fclose(f) == 0;
}
