// Handing command lines to the command interpreter that COMSPEC names.
#include <string>

#include "console.h"
#include "host.h"
#include "runner.h"

namespace {

// DOS keeps environment names in capitals, so whatever spelling a caller
// thinks of, the variable looked up is this one.
constexpr const char* interpreterVariable = "COMSPEC";

// A DOS program path held 79 characters, and a command tail 126 (the option
// included) before the CR that ends it.
constexpr std::size_t programPathLimit = 79;
constexpr std::size_t commandTailLimit = 126;

}  // namespace

void runThroughShell(const Str255& commandLine, const char* option) {
  // Looked up afresh for every command; an unset variable is an empty path.
  Str255 program;
  assign(program, hostEnv(interpreterVariable));
  if (program.length > programPathLimit) program.length = programPathLimit;
  if (program.length == 0) return;

  Str255 tail = concat(option, commandLine);
  if (tail.length > commandTailLimit) tail.length = commandTailLimit;

  // Our screen must be out before the child's output follows it.
  flushConsole();
  std::string programPath(view(program));
  HostRunResult run = hostRun(programPath, {programPath, std::string(view(tail))});
  bool started = run.end != ChildEnd::notStarted;
  noteExec(view(program), view(tail), view(currentDir()), started);
}
