// FBOARDS.DAT records, as the host BBS program writes them, and the DIR list
// lines made from them. Kept apart from the phase so that any bytes can be
// fed to it directly.
#include "runner.h"

FileBoardRecord decodeFileBoardRecord(const std::uint8_t (&bytes)[fileBoardRecordSize]) {
  // A length byte beyond its field is the host program's mistake; taking at
  // most the field keeps the read inside this record.
  FileBoardRecord record;
  int nameLength = bytes[40] < 8 ? bytes[40] : 8;
  int pathLength = bytes[49] < 82 ? bytes[49] : 82;
  assign(record.dirFileName,
         std::string_view(reinterpret_cast<const char*>(bytes + 41), std::size_t(nameLength)));
  assign(record.dirFilePath,
         std::string_view(reinterpret_cast<const char*>(bytes + 50), std::size_t(pathLength)));
  return record;
}

Str255 listLineOf(const FileBoardRecord& record) {
  return concat(record.dirFilePath, record.dirFileName);
}

// The names come from the host program's data and are pasted into command
// lines: a redirection or pipe character would let them write or read files
// of their choosing.
bool holdsRedirection(const Str255& line) {
  for (char c : view(line))
    if (c == '<' || c == '>' || c == '|') return true;
  return false;
}
