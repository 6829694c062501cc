// Reading the command line: the /C option, redirections, ECHO, words and the
// names a program word may have on disk. Nothing here touches the host.
#include "doscmd.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The characters that end the word ECHO as the DOS interpreter knows them:
// "ECHO." and "ECHO:" are ECHO with an empty text, "ECHOX" is a program.
bool isEchoSeparator(char c) {
  switch (c) {
    case ' ': case '\t': case '.': case ',': case ';': case '=':
    case '/': case '+': case '[': case ']': case ':':
      return true;
    default:
      return false;
  }
}

bool isOnlyBlanks(std::string_view s) {
  for (char c : s)
    if (!isBlank(c)) return false;
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The ending of the last name of a word, without its dot ("" when none).
std::string_view extensionOf(std::string_view word) {
  std::size_t nameStart = word.find_last_of("\\/:");
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  std::size_t dot = word.rfind('.');
  if (dot == std::string_view::npos || dot < nameStart) return {};
  return word.substr(dot + 1);
}

bool isRunnableEnding(std::string_view extension) {
  return sameLetters(extension, "COM") || sameLetters(extension, "EXE") ||
         sameLetters(extension, "BAT");
}

}  // namespace

bool commandLineOf(int argc, const char* const* argv, std::string& line) {
  std::string all;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) all += ' ';
    all += argv[i];
  }
  if (all.size() < 2 || all[0] != '/' || upperAscii(all[1]) != 'C') return false;
  // A DOS command tail ends at its CR; what a caller leaves behind it is not
  // part of the command.
  std::string_view rest = std::string_view(all).substr(2);
  line.assign(rest.substr(0, rest.find_first_of("\r\n")));
  return true;
}

// A pipe would need a second command running alongside the first; the runner
// never builds one, so "|" is refused with a message rather than half done.
// Text inside double quotes is text, < > and | too, so that
// ECHO "a>b" writes what it says. Of several redirections of one direction
// only the last is kept, as the DOS interpreter opens only that one: an
// earlier ">A" must not empty A.
ParsedLine splitRedirections(std::string_view line) {
  ParsedLine parsed;
  bool isQuoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"') isQuoted = !isQuoted;
    if (isQuoted || (c != '<' && c != '>' && c != '|')) {
      parsed.command += c;
      ++i;
      continue;
    }
    if (c == '|') {
      parsed.error = LineError::pipe;
      return parsed;
    }
    Redirect redirect;
    if (c == '<') {
      redirect.kind = RedirectKind::input;
      ++i;
    } else if (i + 1 < line.size() && line[i + 1] == '>') {
      redirect.kind = RedirectKind::append;
      i += 2;
    } else {
      redirect.kind = RedirectKind::replace;
      ++i;
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t start = i;
    // No DOS name holds a double quote: one ends the name and starts text.
    while (i < line.size() && !isBlank(line[i]) && line[i] != '<' && line[i] != '>' &&
           line[i] != '|' && line[i] != '"')
      ++i;
    if (i == start) {
      parsed.error = LineError::missingName;
      return parsed;
    }
    redirect.name.assign(line.substr(start, i - start));
    bool isInput = redirect.kind == RedirectKind::input;
    std::erase_if(parsed.redirects, [isInput](const Redirect& earlier) {
      return (earlier.kind == RedirectKind::input) == isInput;
    });
    parsed.redirects.push_back(redirect);
  }
  return parsed;
}

EchoAction echoOf(std::string_view command, std::string& text) {
  std::size_t i = 0;
  while (i < command.size() && isBlank(command[i])) ++i;
  if (command.size() - i < 4 || !sameLetters(command.substr(i, 4), "ECHO"))
    return EchoAction::notEcho;
  i += 4;
  if (i == command.size()) return EchoAction::showState;
  char separator = command[i];
  if (!isEchoSeparator(separator)) return EchoAction::notEcho;
  // The one separator is eaten; every character after it, leading and
  // trailing blanks too, is the text.
  std::string_view rest = command.substr(i + 1);
  bool byBlank = isBlank(separator);
  if (isOnlyBlanks(rest)) {
    // "ECHO" and blanks asks for the state; "ECHO." and blanks is an empty line.
    if (byBlank) return EchoAction::showState;
    text.clear();
    return EchoAction::writeText;
  }
  std::string_view word = trimBlanks(rest);
  if (byBlank && (sameLetters(word, "ON") || sameLetters(word, "OFF")))
    return EchoAction::setState;
  text.assign(rest);
  return EchoAction::writeText;
}

std::vector<std::string> splitWords(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && isBlank(command[i])) ++i;
    std::size_t start = i;
    while (i < command.size() && !isBlank(command[i])) ++i;
    if (i > start) words.emplace_back(command.substr(start, i - start));
  }
  return words;
}

// Linux programs carry no ending, DOS command lines often do: "PKZIP.EXE"
// finds "pkzip", and "TOOL" finds "tool" or "TOOL.COM", ".EXE", ".BAT" in
// the order DOS searches them.
std::vector<std::string> programCandidates(std::string_view word) {
  std::vector<std::string> names;
  names.emplace_back(word);
  std::string_view extension = extensionOf(word);
  if (extension.empty()) {
    if (!word.empty() && word.back() == '.') return names;
    for (const char* ending : {".COM", ".EXE", ".BAT"}) names.push_back(std::string(word) + ending);
  } else if (isRunnableEnding(extension)) {
    names.emplace_back(word.substr(0, word.size() - extension.size() - 1));
  }
  return names;
}

bool isPathWord(std::string_view word) {
  return word.find_first_of("\\/") != std::string_view::npos ||
         (word.size() >= 2 && word[1] == ':');
}

// DOS finds a device name in any directory and with any ending.
Device deviceOf(std::string_view name) {
  while (!name.empty() && name.back() == ':') name.remove_suffix(1);
  std::size_t nameStart = name.find_last_of("\\/:");
  if (nameStart != std::string_view::npos) name.remove_prefix(nameStart + 1);
  std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  if (sameLetters(name, "NUL")) return Device::nul;
  if (sameLetters(name, "CON")) return Device::con;
  return Device::none;
}
