// Running a program in doscmd's place, with the environment, working
// directory and redirections.
#include "dos_error.h"
#include "dos_file.h"
#include "doscmd.h"
#include "host.h"

// The program takes doscmd's place in its process rather than running as
// its child: a command costs one process start less, and nothing is left to
// do after the program (the redirections are in place and need no closing).
// Its parent waits for the program itself, so it sees the program's own exit
// code, or the signal that ended it; a request to end (SIGTERM, SIGHUP,
// SIGINT) and the terminal's Ctrl-C reach the program directly. doscmd
// changes no signal action before this: the program gets each as doscmd was
// started with it, a signal ignored then still ignored, every other one
// (SIGPIPE too) at its default.
int runInPlace(const std::string& hostPath, const std::vector<std::string>& words) {
  if (hostRunInPlace(hostPath, words) == errorNotEnoughMemory) {
    hostWriteError("Insufficient memory\r\n");
  } else {
    hostWriteOutput("Bad command or file name\r\n");
  }
  return 1;
}
