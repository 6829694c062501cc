// doscmd, the DOS-style command interpreter that COMSPEC names: one command
// line after /C, its redirections, the ECHO command and programs found on PATH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos_string.h"

// One redirection taken out of the command line: "<NAME", ">NAME", ">>NAME".
enum class RedirectKind { input, replace, append };
struct Redirect {
  RedirectKind kind = RedirectKind::append;
  std::string name;  // a DOS path, or a device name such as NUL
};

// The command line with its redirections taken out.
enum class LineError { none, missingName, pipe };
struct ParsedLine {
  std::string command;  // the line without the redirections, blanks around them kept
  // At most one input and one output, the last of each on the line, in the
  // order written.
  std::vector<Redirect> redirects;
  LineError error = LineError::none;
};

// What an ECHO command asks for.
enum class EchoAction { notEcho, showState, setState, writeText };

// The devices a redirection may name instead of a file.
enum class Device { none, nul, con };

// The command line from the program's arguments: everything after "/C" or
// "/c", the arguments joined by single spaces and cut at a CR or LF. False
// when the arguments do not start with the option.
bool commandLineOf(int argc, const char* const* argv, std::string& line);
// Takes the redirections out of `line` (those outside double quotes); `error`
// says why when it cannot.
ParsedLine splitRedirections(std::string_view line);
// Whether `command` is ECHO and, for writeText, the text to write (without
// its line end).
EchoAction echoOf(std::string_view command, std::string& text);
// The words of `command`, split at runs of blanks and tabs.
std::vector<std::string> splitWords(std::string_view command);
// The names to try for a program word, in order: as given, then with or
// without a .COM, .EXE or .BAT ending.
std::vector<std::string> programCandidates(std::string_view word);
// True when the program word names a path (a drive, or a separator in it).
bool isPathWord(std::string_view word);
// The device a redirection name stands for ("nul", "NUL:", "B:\NUL.LOG" ...).
Device deviceOf(std::string_view name);

// Opens the redirections, the input first, and puts them in place of standard
// input or output. False after a message on standard error when one cannot
// be opened; a failed input leaves the output file alone.
bool applyRedirections(const std::vector<Redirect>& redirects);
// The host path of the program a word names: a word with a drive or a
// separator is that DOS path, any other is looked for in each directory of
// PATH, never in the current one. Only a program binary or a #! script
// counts. False when there is none.
bool findProgram(std::string_view word, std::string& hostPath);
// Runs the program with `words` as its arguments (the first is its name) in
// place of doscmd, so that how it ends is how doscmd ends. Returns only when
// it could not be started: 1, after the message.
int runInPlace(const std::string& hostPath, const std::vector<std::string>& words);
// doscmd's main, which the image (image/main.cc) calls for every name that
// is not another program's.
int doscmdMain(int argc, char** argv);
