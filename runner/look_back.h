// Looking back at what the runs stored: the records and procedures that
// kestrel --verify and --restore share (planned_archives.cc, verify.cc,
// restore.cc), apart from the run's own, as the board-file decoding that
// shares runner.h knows nothing of archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner.h"
#include "zip_read.h"

// Started in the folder of Kestrel.Cfg like a run, they lock nothing and write nothing but
// what a restore is asked to write. Exit codes as the help text gives them.
enum LookBackExit : int {
  exitAllGood = 0,
  exitNothingMatched = 1,
  exitDamageFound = 2,
  exitBadUsage = 3,
  exitFileInTheWay = 4,
};
// One archive of the current state or of a generation.
struct StoredArchive {
  std::string shownPath;  // its DOS path, for the report
  std::string hostPath;
  std::string areaDir;    // the area's directory (upper case), for entries without a folder field; "" for none
};
// The archives of `generation` ("current", or a generation's name in the
// backup directory's HISTORY), after Kestrel.Cfg is read: those the run's
// plan names that are there, and in a generation any other archive it
// holds. 0, or exitBadUsage after a line on standard error.
int storedArchives(const std::string& generation, std::vector<StoredArchive>& archives);
// An archive opened and checked as pkzip checks one before it builds on it
// (its directory and local headers). Its `file` reads through `handle`: the
// record must stay where it is while it is used.
struct OpenedArchive {
  StoredArchive stored;
  int handle = -1;
  std::uint64_t size = 0;
  ZipFile file;
  ZipDirectory directory;
  ZipDamage damage;
  int error = 0;  // the DOS error that kept it from being read, or 0
  bool isSound = false;
};
void openArchive(OpenedArchive& archive);
void closeArchive(OpenedArchive& archive);
// "HOST PATH: damaged: WHAT at offset N" or "HOST PATH: cannot be read:
// REASON", for an archive that is not sound.
std::string whyNotSound(const OpenedArchive& archive);
// The DOS path the file of `entry` had on the board: its folder field and
// its name, or the area's directory `areaDir` for an entry without the field
// ("" : the name alone).
std::string entryDosPath(const ZipEntry& entry, const std::string& areaDir);
// The host paths of the board files the run's fixed areas and user entries
// take, as pkzip would choose them tonight (*.BAK left out where the run
// erases them first).
std::vector<std::string> plannedBoardFiles();
// The generations' names in HISTORY, oldest first.
std::vector<std::string> generationNames();
// Kestrel.Cfg read for a look back: 0, or exitBadUsage after a line on
// standard error.
int readConfigToLookBack();
// The progress line of a long verify or restore, on a terminal only: `done`
// of `total` bytes, and what is at hand; "" ends it.
void showProgress(std::uint64_t done, std::uint64_t total, const std::string& atHand);

// A line of the report on standard output, and one on standard error after
// the program's name, each after the progress line is taken away.
void lookBackLine(const std::string& line);
void lookBackProblem(const std::string& line);

// kestrel --verify [GENERATION|all] [--against-board] [--repair]: the exit
// code. With `isRepair`, each damaged current entry whose board file is
// unchanged since it was written is taken again from it, as an update would.
int verifyStored(const std::vector<std::string>& words, bool isAgainstBoard, bool isRepair);
// kestrel --restore GENERATION PATTERN... --to DIR: the exit code.
int restoreStored(const std::vector<std::string>& words, const std::string& toDir, bool mayReplace, bool isDryRun);
// kestrel --find PATTERN: the exit code.
int findStored(const std::string& pattern);
// kestrel --history: the exit code.
int listHistory();
