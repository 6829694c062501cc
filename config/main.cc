// kestrel-config: asks the questions, lets the operator review the answers,
// and writes Kestrel.Cfg into the directory it was started from.
#include "console.h"
#include "dos_file.h"
#include "host.h"
#include "program_info.h"
#include "config.h"

static const char helpText[] =
    "Usage: kestrel-config\n"
    "Asks the questions of a Kestrel set-up on the screen, lets you review the\n"
    "answers and writes Kestrel.Cfg into the current directory, where kestrel\n"
    "then reads it. Answers are DOS paths on the drives of KESTREL_DRIVES.\n"
    "It takes no arguments. Options: -h or --help, --version; any other word\n"
    "beginning with \"-\" is refused (exit code 3).\n"
    "\n"
    "Environment:\n"
    "  KESTREL_DRIVES  the DOS drives, e.g. 'C=/srv/bbs;B=/var/backups/bbs'\n"
    "                  (unset: C: is /)\n"
    "  NO_COLOR        no colours on a terminal\n"
    "  KESTREL_FAST=1, KESTREL_SCREEN_DUMP=FILE, KESTREL_TRANSCRIPT=FILE\n"
    "                  for tests: no pauses, the last screen, every screen event\n"
    "\n"
    "Exit codes: 0 written; 3 an unknown option, a bad KESTREL_DRIVES; 255 Ctrl-C\n"
    "or end of input; any other: the DOS error of a failed file operation (5\n"
    "access denied, 150 write-protected, ...).\n";

// Arguments that are not options are ignored, as they always were.
int main(int argc, char** argv) {
  hostFillStandardHandles();
  ProgramArgs args;
  if (int code = readProgramArgs(argc, argv, "kestrel-config", helpText, {}, args); code >= 0) return code;
  startConsole();
  startFiles();
  openConfiguration();
  askFirstPass();
  reviewAnswers();
  writeConfiguration();
  endProgram(0);
}
