// The line rule of text files: any bytes, read line by line through the DOS
// file layer until the end, give exactly the lines a plain reading of the
// rule gives (up to CR, Ctrl-Z or the end, cut at the capacity; CR and one LF
// skipped; at a Ctrl-Z the text ends), and the reading always ends.
//
// The first byte chooses how the lines are read: into a Str255, into the
// four-character string of the Y/N values, or skipped; the rest is the file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dos_file.h"
#include "fuzz_support.h"

namespace {

std::string scratchFile;

// The lines of `text` by the rule, each cut to `cap`.
std::vector<std::string> linesByRule(std::string_view text, std::size_t cap) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size() && text[at] != 26) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != 26) ++end;
    lines.emplace_back(text.substr(at, std::min(end - at, cap)));
    at = end;
    if (at < text.size() && text[at] == '\r') {
      ++at;
      if (at < text.size() && text[at] == '\n') ++at;
    }
  }
  return lines;
}

template <int Cap>
void readAll(std::string_view text, int how) {
  TextFile file;
  openTextFile(file, concat("C:\\LINES.TXT"), Check::quiet);
  fuzz::check(fetchError() == 0, "a written file opens");
  std::vector<std::string> expected = linesByRule(text, how == 2 ? 0 : std::size_t(Cap));
  std::size_t count = 0;
  while (!atEndOfText(file, Check::quiet)) {
    fuzz::check(count < expected.size(), "the reading ends where the rule says");
    if (how == 2) {
      skipTextLine(file, Check::quiet);
    } else {
      CountedString<Cap> line;
      readTextLine(file, line, Check::quiet);
      fuzz::check(view(line) == expected[count], "each line is the line of the rule");
    }
    fuzz::check(fetchError() == 0, "reading a file raises no error");
    ++count;
  }
  fuzz::check(count == expected.size(), "every line of the rule is read");
  // At the end every further line is empty.
  CountedString<Cap> after;
  assign(after, "x");
  readTextLine(file, after, Check::quiet);
  fuzz::check(after.length == 0 && fetchError() == 0, "past the end a line is empty");
  closeTextFile(file, Check::quiet);
  fuzz::check(fetchError() == 0, "the file closes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratchFile = fuzz::makeScratchDrive() + "/LINES.TXT";
  startFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  int how = data[0] % 3;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::writeFile(scratchFile, text);
  if (how == 1)
    readAll<4>(text, how);
  else
    readAll<255>(text, how);
  return 0;
}
