// Viewing an archive: one line per entry and a total, in the columns a DOS
// archiver shows, and a line before the entries of each folder pkzip
// recorded.
#include <algorithm>
#include <cstdio>

#include "dos_file.h"
#include "dos_string.h"
#include "pkzip_zip.h"

// Keeps only what follows the last backslash, slash or colon, so C:\BBS\*.TXT becomes *.TXT: a
// directory in the operand does not narrow the listing.
static std::string patternOf(const std::string& operand) {
  std::size_t split = operand.find_last_of("\\/:");
  return split == std::string::npos ? operand : operand.substr(split + 1);
}

// One matching pattern is enough, and an empty list matches nothing, so the caller has to pass a
// pattern even to see every entry.
static bool isListed(const std::string& name, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns)
    if (matchesPattern(name, patternOf(p))) return true;
  return false;
}

// The compression methods by the ZIP application note's numbers, named
// whether or not pkzip can unpack them, so that a sysop sees what a reader
// of the archive will need. Each name fits the column's eight characters.
static std::string methodName(int method) {
  switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5: return "Reduced" + std::to_string(method - 1);  // by compression factor 1 to 4
    case 6: return "Imploded";
    case 7: return "Tokenize";
    case 8: return "Deflated";
    case 9: return "Deflat64";
    case 10: return "ImplDCL";  // imploding by the Data Compression Library
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 16: return "CMPSC";
    case 18: return "Terse";
    case 19: return "LZ77";
    case 20:  // the number zstd had first
    case 93: return "Zstd";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";  // the method inside is in its 0x9901 extra field
    default: return "Unk:" + std::to_string(method);
  }
}

// General purpose bits 0 (encrypted) and 6 (strong encryption): the entry
// cannot be read without its password, whatever its method.
constexpr std::uint16_t encryptedFlags = 0x0041;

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
  // The folder of the entries listed last: a line names it where it
  // changes, so that an ordinary entry's line stays as it always was. The
  // entries of an archive from another writer have none, and get no line.
  std::string shownFolder;
  bool isFolderShown = false;
  for (const ZipEntry& e : directory.entries) {
    if (!isListed(e.fileName, patterns)) continue;
    std::string folder = entryFolder(e);
    if (folder != shownFolder && (isFolderShown || !folder.empty())) {
      // The folder is the archive maker's bytes, as a name is.
      reportLine(folder.empty() ? "(no folder recorded)" : "From " + caretShown(folder));
      shownFolder = folder;
      isFolderShown = true;
    }
    // An encrypted entry's method gets a "*"; the size after it gives up
    // the room, so that the columns after stay where they are.
    std::string method = methodName(e.compressionMethod);
    if ((e.generalPurposeFlags & encryptedFlags) != 0) method += '*';
    int sizeWidth = std::max(0, 17 - int(std::max<std::size_t>(method.size(), 8)));
    unsigned date = e.dosTime >> 16, time = e.dosTime & 0xFFFF;
    std::snprintf(line, sizeof line, "%9llu  %-8s %*llu  %4d%%  %02u-%02u-%02u  %02u:%02u  %08lx  ",
                  (unsigned long long)e.uncompressedSize, method.c_str(), sizeWidth,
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
