// Viewing an archive: one line per entry and a total, in the columns a DOS
// archiver shows.
#include <cstdio>

#include "dos_file.h"
#include "dos_string.h"
#include "pkzip_zip.h"

static std::string patternOf(const std::string& operand) {
  std::size_t split = operand.find_last_of("\\/:");
  return split == std::string::npos ? operand : operand.substr(split + 1);
}

static bool isListed(const std::string& name, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns)
    if (matchesPattern(name, patternOf(p))) return true;
  return false;
}

static std::string methodName(int method) {
  switch (method) {
    case 0: return "Stored";
    case 8: return "Deflated";
    case 9: return "Deflat64";
    case 12: return "BZip2";
    default: return "Unknown";
  }
}

int listArchive(const ArchiveTarget& archive, const std::vector<std::string>& patterns) {
  if (!archive.exists) {
    reportLine("Error: " + archive.shownPath + " not found");
    return exitNoArchive;
  }
  // A damaged archive is still listed as far as its directory can be read,
  // and the listing ends with 3. A view is asked for by hand: it may read
  // every local header.
  ZipFile file;
  ZipDirectory directory;
  bool isRead = readArchive(archive, file, directory, "");
  bool isWhole = isRead && checkArchiveHeaders(archive, file, directory, "");
  closeArchiveBytes(file);
  if (!isRead) return exitBadArchive;
  reportLine("Searching ZIP: " + archive.shownPath);
  reportLine("");
  char line[512];
  const char* columns = "%9s  %-8s %9s  %5s  %8s  %5s  %8s  %s";
  std::snprintf(line, sizeof line, columns, "Length", "Method", "Size", "Ratio", "Date", "Time", "CRC-32", "Name");
  reportLine(line);
  std::snprintf(line, sizeof line, columns, "------", "------", "----", "-----", "----", "----", "------", "----");
  reportLine(line);
  std::uint64_t totalSize = 0, totalCompressed = 0;
  long long count = 0;
  for (const ZipEntry& e : directory.entries) {
    if (!isListed(e.fileName, patterns)) continue;
    unsigned date = e.dosTime >> 16, time = e.dosTime & 0xFFFF;
    std::snprintf(line, sizeof line, "%9llu  %-8s %9llu  %4d%%  %02u-%02u-%02u  %02u:%02u  %08lx  ",
                  (unsigned long long)e.uncompressedSize, methodName(e.compressionMethod).c_str(),
                  (unsigned long long)e.compressedSize, savedPercent(e.uncompressedSize, e.compressedSize),
                  (date >> 5) & 15, date & 31, (80 + (date >> 9)) % 100, time >> 11, (time >> 5) & 63,
                  (unsigned long)e.crc32);
    // The name is the archive maker's: written as it is, its bytes could
    // drive the sysop's terminal, and a NUL would hide the rest of it.
    std::string text = line;
    appendCaretShown(text, e.fileName);
    reportLine(text);
    totalSize += e.uncompressedSize;
    totalCompressed += e.compressedSize;
    ++count;
  }
  std::snprintf(line, sizeof line, columns, "------", "", "------", "-----", "", "", "", "----");
  reportLine(line);
  std::snprintf(line, sizeof line, "%9llu  %-8s %9llu  %4d%%  %8s  %5s  %8s  %lld",
                (unsigned long long)totalSize, "", (unsigned long long)totalCompressed,
                savedPercent(totalSize, totalCompressed), "", "", "", count);
  reportLine(line);
  return isWhole ? exitOk : exitBadArchive;
}
