// The run-time error report of the helper programs (interpreter and
// archiver), which never draw a screen: the same line the console shows,
// written straight to standard output.
#include <string>

#include "dos_error.h"
#include "host.h"

void runtimeError(int code, std::string_view where) {
  hostWriteOutput("Runtime error " + std::to_string(code) + " at " + std::string(where) + ".\n");
  hostExit(code);
}
