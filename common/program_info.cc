#include "program_info.h"

#include <cstdio>
#include <cstring>

#ifndef KESTREL_VERSION
#error "KESTREL_VERSION comes from the project's version in CMakeLists.txt"
#endif

int showProgramInfo(int argc, const char* const* argv, const char* program, const char* help) {
  if (argc < 2 || argv[1] == nullptr) return -1;
  bool wantsHelp = std::strcmp(argv[1], "--help") == 0;
  bool wantsVersion = std::strcmp(argv[1], "--version") == 0;
  if (!wantsHelp && !wantsVersion) return -1;
  if (wantsHelp)
    std::fputs(help, stdout);
  else
    std::printf("%s %s\n", program, KESTREL_VERSION);
  // A full disk or a closed pipe shows only here; "kestrel --version >file"
  // must not claim success when the file stayed empty.
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  return written ? 0 : 1;
}
