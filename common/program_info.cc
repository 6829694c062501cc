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

bool hasOption(const ProgramArgs& args, std::string_view option) {
  for (const ProgramOption& given : args.options)
    if (given.name == option) return true;
  return false;
}

std::string optionValue(const ProgramArgs& args, std::string_view option) {
  std::string value;
  for (const ProgramOption& given : args.options)
    if (given.name == option) value = given.value;
  return value;
}

// A usage mistake on one line: `what` and the option, its control bytes
// shown as ^X (it is the caller's bytes: a control byte in it must not
// reach the terminal as a sequence).
static int refuseOption(const char* program, const char* what, const char* arg) {
  std::string line = std::string(program) + ": " + what + " ";
  appendCaretShown(line, arg);
  line += " (see " + std::string(program) + " --help)\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return exitUnknownOption;
}

int readProgramArgs(int argc, const char* const* argv, const char* program, const char* help,
                    std::initializer_list<const char*> ownOptions, ProgramArgs& args) {
  givenName = program;
  bool isOptionsEnd = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const char* arg = argv[i];
    if (isOptionsEnd || arg[0] != '-' || arg[1] == '\0') {
      args.words.emplace_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      isOptionsEnd = true;
      continue;
    }
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) return writeProgramInfo(true, program, help);
    if (std::strcmp(arg, "--version") == 0) return writeProgramInfo(false, program, help);
    std::string_view given(arg);
    bool isKnown = false;
    for (const char* own : ownOptions) {
      std::string_view name(own);
      bool takesValue = !name.empty() && name.back() == '=';
      if (takesValue) name.remove_suffix(1);
      if (given == name && !takesValue) {
        args.options.push_back({std::string(name), ""});
      } else if (given == name) {
        if (i + 1 >= argc || argv[i + 1] == nullptr) return refuseOption(program, "no value after the option", arg);
        args.options.push_back({std::string(name), argv[++i]});
      } else if (takesValue && given.size() > name.size() && given.substr(0, name.size() + 1) == std::string(name) + "=") {
        args.options.push_back({std::string(name), std::string(given.substr(name.size() + 1))});
      } else {
        continue;
      }
      isKnown = true;
      break;
    }
    if (!isKnown) return refuseOption(program, "unknown option", arg);
  }
  return -1;
}
