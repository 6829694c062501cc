// The archiver's own decisions about one command: where its archive lies,
// which files its operands choose and which of them it leaves out. Apart
// from the rest of the archiver (and its exit codes), so that the runner's
// check decides them as pkzip does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "pkzip_options.h"

struct ZipDirectory;  // zip_read.h

// One file chosen to go into the archive.
struct Candidate {
  std::string hostPath;
  std::string name;           // the entry name: the file's name as it is on disk
  long long size = 0;
  long long mtime = 0;        // as it was when chosen, whole seconds
  std::uint32_t dosTime = 0;  // its time stamp as a ZIP entry keeps it
  std::uint32_t mode = 0;     // the host's type and permission bits
  std::uint32_t owner = 0;    // the host's numbers of its user
  std::uint32_t group = 0;    // and of its group
};

// The archive being worked on, resolved on the host.
struct ArchiveTarget {
  std::string hostPath;
  std::string shownPath;  // the DOS form for the report
  bool exists = false;
  bool isWriteProtected = false;  // the drive is mapped ",ro"
  HostEntry facts;
};

// Where the archive lies on the host: 0, or the exit code after saying why
// it can't be reached. An archive name that is a link (to the backup
// medium, say) is worked on where the link leads, inside the drives only:
// the new archive replaces the file the link names, or is made there, and
// the link stays as it is, so that it keeps leading to the current archive.
// A link that leads out of the drives, or to anything but a file, is
// refused: an archive outside would be read into one the board can see,
// and opening a FIFO would wait for ever.
int findArchive(const Options& options, ArchiveTarget& archive);

// The files the operands name: ordinary files only, never the archive or its
// temporary file, each file once (files of one name from other folders
// too). Warns about an operand that matches nothing.
std::vector<Candidate> chooseFiles(const std::vector<std::string>& operands,
                                   const ArchiveTarget& archive);
// True when chooseFiles left a file out: a match past a DOS path's length,
// a file whose name differs only in case from one chosen from its folder,
// or an operand naming a folder or a file that is not there (each named
// in the report). The update then ends with exitUnreadableFile.
bool wereFilesLeftOut();
// The host paths of the files the last choice left out because their DOS
// path would pass 255 characters.
const std::vector<std::string>& unfitLeftOut();

// Leaves out the files whose name holds a character no DOS name can hold,
// with a warning each: true when one was left out.
bool dropBadNames(std::vector<Candidate>& files);
// The host paths of the files an update of the archive whose directory is
// `directory` would open, as `mode` says, and cannot open now; with
// `isAnyLeftOut` set when a file could go in under none of its names.
std::vector<std::string> unopenableChanges(const ZipDirectory& directory, Mode mode,
                                           const std::vector<Candidate>& files, bool& isAnyLeftOut);

// The report's lines (reportLine, report.cc) go into `lines` from here on instead (nullptr: to
// standard output again): for the runner's check, which chooses files as
// pkzip does and tells what pkzip would report in its own report.
void reportInto(std::vector<std::string>* lines);
