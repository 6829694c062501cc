// FBOARDS.DAT of any bytes, as the DIR-file phase reads it: each whole
// 132-byte record decoded, its list line made, the lines written to the
// list file and read back by the line rule. The fields are the record's own
// bytes, cut at their size whatever the length bytes say; a record whose
// line holds no CR or Ctrl-Z comes back as exactly its own line; and a line
// read back is held back from the interpreter exactly when it holds < > |.
//
// The input is the file; a partial record at its end is left out (the phase
// stops there with error 100, which the end-to-end tests cover).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runner.h"

namespace {

void checkRecord(const std::uint8_t* bytes, const FileBoardRecord& record) {
  std::size_t nameLength = std::min<std::size_t>(bytes[40], 8);
  std::size_t pathLength = std::min<std::size_t>(bytes[49], 82);
  fuzz::check(view(record.dirFileName) ==
                  std::string_view(reinterpret_cast<const char*>(bytes + 41), nameLength),
              "the name is the record's bytes, cut at its field");
  fuzz::check(view(record.dirFilePath) ==
                  std::string_view(reinterpret_cast<const char*>(bytes + 50), pathLength),
              "the path is the record's bytes, cut at its field");
}

bool holdsLineEnd(std::string_view line) { return line.find_first_of("\r\x1a") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::makeScratchDrive();
  startFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> written;
  bool isSimple = true;  // no line holds a CR or a Ctrl-Z
  std::size_t mostLines = 0;  // each CR inside a line can start one more
  TextFile list;
  const Str255 listPath = concat("C:\\test.txt");
  createTextFile(list, listPath, Check::quiet);
  fuzz::check(fetchError() == 0, "the list file is created");
  for (std::size_t at = 0; at + fileBoardRecordSize <= size; at += fileBoardRecordSize) {
    std::uint8_t bytes[fileBoardRecordSize];
    std::memcpy(bytes, data + at, fileBoardRecordSize);
    FileBoardRecord record = decodeFileBoardRecord(bytes);
    checkRecord(bytes, record);
    Str255 line = listLineOf(record);
    fuzz::check(view(line) == std::string(view(record.dirFilePath)) + std::string(view(record.dirFileName)),
                "the list line is the path and then the name");
    written.emplace_back(view(line));
    if (holdsLineEnd(view(line))) isSimple = false;
    mostLines += 1 + std::size_t(std::count(view(line).begin(), view(line).end(), '\r'));
    writeTextLine(list, view(line), Check::quiet);
    fuzz::check(fetchError() == 0, "a list line is written");
  }
  closeTextFile(list, Check::quiet);

  openTextFile(list, listPath, Check::quiet);
  fuzz::check(fetchError() == 0, "the list file opens again");
  std::size_t count = 0;
  while (!atEndOfText(list, Check::quiet)) {
    Str255 line;
    readTextLine(list, line, Check::quiet);
    fuzz::check(fetchError() == 0, "a list line is read");
    if (isSimple)
      fuzz::check(count < written.size() && view(line) == written[count], "each record comes back as its line");
    bool hasRedirection = view(line).find_first_of("<>|") != std::string_view::npos;
    fuzz::check(holdsRedirection(line) == hasRedirection,
                "a line is held back exactly when it holds < > |");
    ++count;
    fuzz::check(count <= mostLines, "the list ends");
  }
  if (isSimple) fuzz::check(count == written.size(), "every record comes back");
  closeTextFile(list, Check::quiet);
  eraseFile(listPath, Check::quiet);
  fuzz::check(fetchError() == 0, "the list file is erased");
  return 0;
}
