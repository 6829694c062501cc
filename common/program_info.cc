#include "program_info.h"

#include <cstdio>
#include <cstring>

#include "dos_string.h"

#ifndef KESTREL_VERSION
#error "KESTREL_VERSION comes from the project's version in CMakeLists.txt"
#endif

// An unknown option, like every other usage mistake: nothing was done.
constexpr int exitUnknownOption = 3;

static const char* givenName = "";

const char* programName() { return givenName; }

const char* programVersion() { return KESTREL_VERSION; }

static int writeProgramInfo(bool wantsHelp, const char* program, const char* help) {
  if (wantsHelp)
    std::fputs(help, stdout);
  else
    std::printf("%s %s\n", program, KESTREL_VERSION);
  // A full disk or a closed pipe shows only here; "kestrel --version >file"
  // must not claim success when the file stayed empty.
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!written) std::fprintf(stderr, "%s: cannot write to standard output\n", program);
  return written ? 0 : 1;
}

int showProgramInfo(int argc, const char* const* argv, const char* program, const char* help) {
  givenName = program;
  if (argc < 2 || argv[1] == nullptr) return -1;
  bool wantsHelp = std::strcmp(argv[1], "--help") == 0;
  bool wantsVersion = std::strcmp(argv[1], "--version") == 0;
  if (!wantsHelp && !wantsVersion) return -1;
  return writeProgramInfo(wantsHelp, program, help);
}

int readProgramArgs(int argc, const char* const* argv, const char* program, const char* help,
                    const char* ownOption, ProgramArgs& args) {
  givenName = program;
  bool isOptionsEnd = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const char* arg = argv[i];
    if (isOptionsEnd || arg[0] != '-' || arg[1] == '\0') {
      args.words.emplace_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      isOptionsEnd = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      return writeProgramInfo(true, program, help);
    } else if (std::strcmp(arg, "--version") == 0) {
      return writeProgramInfo(false, program, help);
    } else if (ownOption != nullptr && std::strcmp(arg, ownOption) == 0) {
      args.hasOwnOption = true;
    } else {
      // The option is the caller's bytes: a control byte in it must not
      // reach the terminal as a sequence.
      std::string line = std::string(program) + ": unknown option ";
      appendCaretShown(line, arg);
      line += " (see " + std::string(program) + " --help)\n";
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      return exitUnknownOption;
    }
  }
  return -1;
}
