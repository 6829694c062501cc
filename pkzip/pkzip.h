// The archiver: what the command line asks for, the files it names, and the
// procedures that bring an archive up to date with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

// Exit codes; main.cc says when each is given.
enum PkzipExit : int {
  exitOk = 0,
  exitBadArchive = 3,
  exitNoArchive = 13,
  exitWriteFailed = 14,
  exitWriteProtected = 15,
  exitUsage = 16,
  exitUnreadableFile = 18,
  exitInterrupted = 255,
};

enum class Mode { add, update, freshen, list };

struct Options {
  Mode mode = Mode::add;
  std::string zipPath;              // the ZIPFILE operand, ".ZIP" added when it has no extension
  std::vector<std::string> files;   // the FILE operands as given ("*.*" when none)
};

// The options and operands of argv: true, or false when the usage message is due.
bool parseOptions(int argc, char** argv, Options& options);
// The usage message, for a bad option or a missing ZIPFILE.
void showUsage();

// One file chosen to go into the archive.
struct Candidate {
  std::string hostPath;
  std::string name;           // the entry name: the file's name as it is on disk
  long long size = 0;
  std::uint32_t dosTime = 0;  // its time stamp as a ZIP entry keeps it
};

// The archive being worked on, resolved on the host.
struct ArchiveTarget {
  std::string hostPath;
  std::string shownPath;  // the DOS form for the report
  bool exists = false;
  bool isWriteProtected = false;  // the drive is mapped ",ro"
  HostEntry facts;
};

// The files the operands name: ordinary files only, never the archive or its
// temporary file, each name once. Warns about an operand that matches nothing.
std::vector<Candidate> chooseFiles(const std::vector<std::string>& operands,
                                   const ArchiveTarget& archive);
// The full DOS paths of the matches chooseFiles left out because they are
// longer than a DOS path may be (255 characters), in the order met.
const std::vector<std::string>& unfitPathsSkipped();

// Brings the archive up to date with `files` as the mode says: the exit code.
int updateArchive(const Options& options, const ArchiveTarget& archive,
                  const std::vector<Candidate>& files);
// Lists the archive's entries and a total: the exit code.
int listArchive(const ArchiveTarget& archive, const std::vector<std::string>& patterns);

// The report on standard output: one line, ended by CR LF.
void reportLine(const std::string& text);
void flushReport();

