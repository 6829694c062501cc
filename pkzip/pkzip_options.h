// pkzip's command line: what it asks for. Apart from the rest of the
// archiver, so that the runner's check reads an archiver command as pkzip
// reads it.
#pragma once

#include <string>
#include <vector>

enum class Mode { add, update, freshen, list };

// The environment setting by which the program that starts pkzip (the
// runner) asks for its notes: the host path of a file it has made, to which
// pkzip appends each file it leaves out and each error of the archive, one
// line each, besides its report.
constexpr const char* pkzipNotesVariable = "KESTREL_PKZIP_NOTES";

struct Options {
  Mode mode = Mode::add;
  std::string zipOperand;           // the ZIPFILE operand as given
  std::string zipPath;              // the ZIPFILE operand, ".ZIP" added when it has no extension
  std::vector<std::string> files;   // the FILE operands as given ("*.*" when none)
};

// The options and operands of argv: true, or false when the usage message is due.
bool parseOptions(int argc, char** argv, Options& options);
// The usage: the options and operands, one line each ending in "\n". The
// start of --help, and the usage message.
extern const char usageText[];
// The usage message, for a bad option or a missing ZIPFILE.
void showUsage();
