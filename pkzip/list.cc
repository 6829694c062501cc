// Viewing an archive: one line per entry and a total, in the columns a DOS
// archiver shows.
#include <zip.h>

#include <cstdio>

#include "dos_file.h"
#include "pkzip_zip.h"

static std::string patternOf(const std::string& operand) {
  std::size_t split = operand.find_last_of("\\/:");
  return split == std::string::npos ? operand : operand.substr(split + 1);
}

static bool isListed(const char* name, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns)
    if (matchesPattern(name, patternOf(p))) return true;
  return false;
}

static std::string methodName(int method) {
  switch (method) {
    case ZIP_CM_STORE: return "Stored";
    case ZIP_CM_DEFLATE: return "Deflated";
    case ZIP_CM_DEFLATE64: return "Deflat64";
    case ZIP_CM_BZIP2: return "BZip2";
    default: return "Unknown";
  }
}

int listArchive(const ArchiveTarget& archive, const std::vector<std::string>& patterns) {
  if (!archive.exists) {
    reportLine("Error: " + archive.shownPath + " not found");
    return exitNoArchive;
  }
  // A damaged archive is still listed as far as libzip can read it, and
  // the listing ends with 3. A view is asked for by hand: it may read every
  // local header.
  bool isWhole = isConsistent(archive, true, "");
  zip_error_t error;
  zip_error_init(&error);
  zip_t* za = openArchive(archive.hostPath, ZIP_RDONLY, &error);
  if (za == nullptr) {
    if (isWhole)
      reportLine("Error: " + archive.shownPath + " is not a ZIP file or can't be read (" +
                 zip_error_strerror(&error) + ")");
    zip_error_fini(&error);
    return exitBadArchive;
  }
  zip_error_fini(&error);
  reportLine("Searching ZIP: " + archive.shownPath);
  reportLine("");
  char line[512];
  const char* columns = "%9s  %-8s %9s  %5s  %8s  %5s  %8s  %s";
  std::snprintf(line, sizeof line, columns, "Length", "Method", "Size", "Ratio", "Date", "Time", "CRC-32", "Name");
  reportLine(line);
  std::snprintf(line, sizeof line, columns, "------", "------", "----", "-----", "----", "----", "------", "----");
  reportLine(line);
  zip_uint64_t totalSize = 0, totalCompressed = 0;
  long long count = 0;
  zip_int64_t entries = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || st.name == nullptr) continue;
    if (!isListed(st.name, patterns)) continue;
    std::uint32_t stamp = dosTimeOf(st.mtime);
    unsigned date = stamp >> 16, time = stamp & 0xFFFF;
    std::snprintf(line, sizeof line, "%9llu  %-8s %9llu  %4d%%  %02u-%02u-%02u  %02u:%02u  %08lx  %s",
                  (unsigned long long)st.size, methodName(st.comp_method).c_str(),
                  (unsigned long long)st.comp_size, savedPercent(st.size, st.comp_size), (date >> 5) & 15,
                  date & 31, (80 + (date >> 9)) % 100, time >> 11, (time >> 5) & 63,
                  (unsigned long)st.crc, st.name);
    reportLine(line);
    totalSize += st.size;
    totalCompressed += st.comp_size;
    ++count;
  }
  std::snprintf(line, sizeof line, columns, "------", "", "------", "-----", "", "", "", "----");
  reportLine(line);
  std::snprintf(line, sizeof line, "%9llu  %-8s %9llu  %4d%%  %8s  %5s  %8s  %lld",
                (unsigned long long)totalSize, "", (unsigned long long)totalCompressed,
                savedPercent(totalSize, totalCompressed), "", "", "", count);
  reportLine(line);
  zip_discard(za);
  return isWhole ? exitOk : exitBadArchive;
}
