// The image's main and the table of the programs it holds (image.h).
#include "doscmd.h"
#include "dos_string.h"
#include "host.h"
#include "image.h"
#include "pkzip.h"

namespace {

// The first is also the program of every name not in the table.
const ImageProgram programs[] = {
    {"doscmd", doscmdMain, false},
    {"pkzip", pkzipMain, true},
};

}  // namespace

const ImageProgram& imageProgramOf(std::string_view name) {
  std::size_t last = name.find_last_of("/\\:");
  if (last != std::string_view::npos) name.remove_prefix(last + 1);
  name = name.substr(0, name.find('.'));
  for (const ImageProgram& program : programs)
    if (sameLetters(name, program.name)) return program;
  return programs[0];
}

// What doscmd owes a program it calls in process, so that the program does
// nothing and its parent sees nothing that an exec of the image as that
// program would not give:
//   - no handle open beyond 0, 1 and 2 (the redirections put in place there,
//     every file doscmd opened for itself closed again);
//   - no signal action changed: each as doscmd was started with it, as exec
//     leaves them (doscmd catches and ignores nothing);
//   - the process named as exec names it (the last part of the file found),
//     the environment and working directory as doscmd got them.
// /proc/PID/cmdline and exe still show doscmd's; only the second start of
// the image is saved. Held by the end-to-end tests
// Image.ACalledProgramFindsTheProcessAsAStartedOneWould (the process as
// /proc shows it: handles, signals, name, environment, folder) and
// Doscmd.RunsPkzipAsPkzipItselfRunsWhetherFoundAsItsOwnImageOrACopy (what
// the program does and says, called or started).
int callInProcess(const ImageProgram& program, const std::string& hostPath, const std::vector<std::string>& words) {
  std::vector<char*> argv = hostArgumentVector(words);
  hostNameProcessAfter(hostPath);
  return program.main(int(words.size()), argv.data());
}

int main(int argc, char** argv) {
  const ImageProgram& program = argc > 0 && argv[0] != nullptr ? imageProgramOf(argv[0]) : programs[0];
  return program.main(argc, argv);
}
