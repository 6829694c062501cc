// doscmd /C LINE: runs one command line the way the DOS interpreter does for
// the runner: take out the redirections, put them in place, then run ECHO or
// the program the first word names.
#include "dos_file.h"
#include "host.h"
#include "program_info.h"
#include "doscmd.h"
#include "image.h"

namespace {

// Returns the exit code 1 so that a caller can report and end in one return statement.
int fail(const char* message) {
  hostWriteError(message);
  return 1;
}

// ECHO ON and ECHO OFF succeed without storing anything, so the state shown is ON even after ECHO
// OFF.
int runEcho(EchoAction action, const std::string& text) {
  if (action == EchoAction::setState) return 0;
  std::string line = action == EchoAction::showState ? std::string("ECHO is on.") : text;
  // echoOf gives the text without a line end, so "ECHO." with its empty text writes just CR LF.
  line += "\r\n";
  return hostWriteOutput(line) ? 0 : fail("Write failure on standard output\r\n");
}

// ECHO is tried before the PATH search: "ECHO.hi" writes "hi", while "ECHOX" falls through to
// findProgram.
int runCommand(const std::string& command) {
  std::string text;
  EchoAction action = echoOf(command, text);
  if (action != EchoAction::notEcho) return runEcho(action, text);
  std::vector<std::string> words = splitWords(command);
  // A line of redirections alone, such as ">A", leaves no words; its file is already opened by
  // now, so that is success.
  if (words.empty()) return 0;
  std::string hostPath;
  if (!findProgram(words.front(), hostPath)) {
    // This goes to standard output, so a redirection on the line receives the message too.
    hostWriteOutput("Bad command or file name\r\n");
    return 1;
  }
  // A program of this image is called, not started, when the file found is
  // the image itself (image.h).
  const ImageProgram& own = imageProgramOf(words.front());
  // The name alone is not enough: PATH may lead to a different file of that name, which has to be
  // started as its own program.
  if (own.isCalledInProcess && hostIsOwnImage(hostPath)) return callInProcess(own, hostPath, words);
  return runInPlace(hostPath, words);
}

const char helpText[] =
    "Usage: doscmd /C COMMAND-LINE\n"
    "The DOS-style command interpreter that kestrel starts through COMSPEC. It runs\n"
    "the one command line after /C and ends with its exit code: redirections\n"
    "(<NAME, >NAME, >>NAME, NUL; the last of each direction, none inside double\n"
    "quotes), ECHO, and programs found on PATH only, never in the current\n"
    "directory (also with .COM, .EXE or .BAT): a program binary or a #! script.\n"
    "No pipes.\n"
    "The program runs in place of doscmd, in the same process.\n"
    "Only \"--help\" or \"--version\" as the first argument are options:\n"
    "\"doscmd /C --help\" runs a program named --help.\n"
    "\n"
    "Environment:\n"
    "  KESTREL_DRIVES  the DOS drives, e.g. 'C=/srv/bbs;B=/var/backups/bbs'\n"
    "                  (unset: C: is /)\n"
    "  PATH            where programs are looked for\n"
    "\n"
    "Exit codes: the program's (one ended by a signal ends doscmd by that signal);\n"
    "1 when it is not found, a redirection cannot be opened, or the line cannot be\n"
    "run.\n";

}  // namespace

int doscmdMain(int argc, char** argv) {
  hostFillStandardHandles();
  if (int code = showProgramInfo(argc, argv, "doscmd", helpText); code >= 0) return code;
  std::string line;
  if (!commandLineOf(argc, argv, line))
    return fail("Usage: doscmd /C command-line\r\n"
                "Runs the one command line, then ends with its exit code.\r\n");
  startFiles();
  // Both parse errors are handled before a redirection is opened: "X >A | Y" comes back with A
  // already in its list, and returning here leaves A untouched.
  ParsedLine parsed = splitRedirections(line);
  if (parsed.error == LineError::pipe)
    return fail("Pipes (|) are not supported: one command per line\r\n");
  if (parsed.error == LineError::missingName)
    return fail("The syntax of the command is incorrect.\r\n");
  // applyRedirections has written its own message by the time it fails. It must come before
  // runCommand, whose output goes to whatever standard output is then.
  if (!applyRedirections(parsed.redirects)) return 1;
  return runCommand(parsed.command);
}
