// "--help" and "--version", the two words a Linux user tries first. They are
// answered before anything else starts (no console, no drives, no files).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// When argv[1] is exactly "--help" or "--version": writes the help text, or
// "<program> <version>", with a line end to standard output and gives the exit
// code (0, or 1 when standard output could not be written). Otherwise -1, and
// nothing is written. For doscmd and pkzip, whose other arguments keep their
// DOS meaning.
int showProgramInfo(int argc, const char* const* argv, const char* program, const char* help);

// The arguments of kestrel and kestrel-config that are not options, in
// order, and the program's own options that were given, each with its value
// ("" for one that takes none).
struct ProgramOption {
  std::string name;
  std::string value;
};
struct ProgramArgs {
  std::vector<ProgramOption> options;
  std::vector<std::string> words;
};
// Whether `option` ("--check") was given.
bool hasOption(const ProgramArgs& args, std::string_view option);
// The value `option` was given last ("" when it was not given).
std::string optionValue(const ProgramArgs& args, std::string_view option);
// Reads the command line of kestrel or kestrel-config: up to a "--", every
// argument that begins with "-" (but "-" alone) is an option, wherever it
// stands. "-h" and "--help", "--version" are answered as showProgramInfo
// does, and an option that is none of these nor one of `ownOptions` is one
// line on standard error naming it, exit code 3: then the code, with
// nothing started. One of `ownOptions` written with a trailing "=" ("--to=")
// takes a value, as "--to DIR" or "--to=DIR"; one given none is refused the
// same way. Otherwise -1 with `args` filled in.
int readProgramArgs(int argc, const char* const* argv, const char* program, const char* help,
                    std::initializer_list<const char*> ownOptions, ProgramArgs& args);
// The `program` either of them was given ("kestrel"), for the program's
// lines on standard error; "" before.
const char* programName();
// The project's version, as "--version" gives it.
const char* programVersion();
