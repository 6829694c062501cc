// doscmd's reading of a command line, fed any bytes: the arguments after
// /C, the redirections, the ECHO forms, the words and the names a program
// word may have. Whatever the line, the pieces it is cut into come from it
// and keep their promises.
//
// The input is the argument vector, arguments ended by NUL bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "doscmd.h"
#include "fuzz_support.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line with what stands inside double quotes (a quote left open runs to
// the end) taken out: where redirections and pipes may be.
std::string unquoted(std::string_view text) {
  std::string outside;
  bool isQuoted = false;
  for (char c : text) {
    if (c == '"') isQuoted = !isQuoted;
    else if (!isQuoted) outside += c;
  }
  return outside;
}

void checkRedirections(std::string_view line, const ParsedLine& parsed) {
  std::string outside = unquoted(line);
  if (parsed.error == LineError::pipe) {
    fuzz::check(outside.find('|') != std::string::npos, "a pipe is refused only when there is one");
    return;
  }
  if (parsed.error == LineError::missingName) {
    fuzz::check(outside.find_first_of("<>") != std::string::npos,
                "a missing name needs a redirection");
    return;
  }
  fuzz::check(outside.find('|') == std::string::npos, "a pipe is never let through");
  fuzz::check(unquoted(parsed.command).find_first_of("<>|") == std::string::npos,
              "the command holds no redirection outside quotes");
  int inputs = 0, outputs = 0;
  for (const Redirect& r : parsed.redirects) ++(r.kind == RedirectKind::input ? inputs : outputs);
  fuzz::check(inputs <= 1 && outputs <= 1, "only the last of each direction is kept");
  std::size_t taken = parsed.command.size();
  for (const Redirect& r : parsed.redirects) {
    fuzz::check(!r.name.empty(), "a redirection names something");
    for (char c : r.name)
      fuzz::check(!isBlank(c) && c != '<' && c != '>' && c != '|' && c != '"', "a name is one word");
    fuzz::check(line.find(r.name) != std::string_view::npos, "a name comes from the line");
    taken += r.name.size() + (r.kind == RedirectKind::append ? 2 : 1);
    deviceOf(r.name);
  }
  fuzz::check(taken <= line.size(), "nothing is made up");
}

void checkEcho(const std::string& command) {
  std::string text = "unchanged";
  EchoAction action = echoOf(command, text);
  if (action == EchoAction::writeText) {
    fuzz::check(text.size() < command.size() &&
                    command.compare(command.size() - text.size(), text.size(), text) == 0,
                "ECHO writes the end of its command");
  }
  if (action != EchoAction::notEcho) {
    std::size_t start = command.find_first_not_of(" \t");
    fuzz::check(start != std::string::npos && sameLetters(command.substr(start, 4), "ECHO"),
                "only ECHO is ECHO");
  }
}

void checkWords(const std::string& command) {
  std::vector<std::string> words = splitWords(command);
  std::size_t letters = 0;
  for (const std::string& word : words) {
    fuzz::check(!word.empty(), "a word is never empty");
    for (char c : word) fuzz::check(!isBlank(c), "a word holds no blank");
    letters += word.size();
    std::vector<std::string> names = programCandidates(word);
    fuzz::check(!names.empty() && names.size() <= 4 && names.front() == word,
                "a program word is tried as given first");
    // The others are the word with an ending of four (".COM") added or taken
    // off; ".EXE" alone leaves "", which names no program file.
    for (std::size_t i = 1; i < names.size(); ++i) {
      const std::string& longer = names[i].size() > word.size() ? names[i] : word;
      const std::string& shorter = names[i].size() > word.size() ? word : names[i];
      fuzz::check(longer.size() == shorter.size() + 4 && longer.compare(0, shorter.size(), shorter) == 0 &&
                      longer[shorter.size()] == '.',
                  "a name to try is the word with an ending added or taken off");
    }
    isPathWord(word);
  }
  std::size_t nonBlank = 0;
  for (char c : command) nonBlank += !isBlank(c);
  fuzz::check(letters == nonBlank, "the words hold every character but the blanks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = fuzz::argumentsOf("doscmd", data, size, true);
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  std::string line = "unchanged";
  if (!commandLineOf(int(arguments.size()), argv.data(), line)) return 0;
  fuzz::check(line.find_first_of("\r\n") == std::string::npos, "the line ends at its CR");

  ParsedLine parsed = splitRedirections(line);
  checkRedirections(line, parsed);
  if (parsed.error != LineError::none) return 0;
  checkEcho(parsed.command);
  checkWords(parsed.command);
  return 0;
}
