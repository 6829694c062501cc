// The loading phase: Kestrel.Cfg into `config`, and the upper-casing of the
// values that the later phases compare.
#include <string_view>

#include "console.h"
#include "runner.h"

namespace {

constexpr const char* readingStatus =
    "                        Reading Configuration Files......                       ";
constexpr const char* readyStatus =
    "                        Ready to continue with backup....                       ";
// Three beeps, then 80 columns; the colours stay set for the pause after it.
constexpr std::string_view notFoundMessage =
    "\a\a\a                            Kestrel.Cfg file not found.......                   ";
static_assert(notFoundMessage.size() == 3 + 80);

// Only an ordinary file counts: a hidden file or a directory of that name is
// as good as none.
bool configExists() {
  FileSearch search;
  Str255 found;
  return findFirst(concat(configName), search, found) == 0;
}

[[noreturn]] void reportConfigMissing() {
  selectStatusWindow();
  setForeground(132);
  setBackground(15);
  writeText(notFoundMessage);
  pause(3000);
  endProgram(exitConfigMissing);
}

}  // namespace

void loadConfig() {
  showStatus(readingStatus, 133, 9);
  pause(1500);
  if (!configExists()) reportConfigMissing();

  // Lines past the end read as empty values: a short file is no error.
  TextFile file;
  openTextFile(file, concat(configName));
  forEachValueLine(config, [&file](auto& value) { readTextLine(file, value); });
  closeTextFile(file);

  showStatus(readyStatus, 128, 9);
  pause(1500);
  showInProgressStatus();
}

void upperCaseConfig() {
  // backupAmount and userDirsFlag are compared exactly as read, so a
  // hand-edited "all" or "n" keeps its meaning of "neither word".
  upperCase(config.backupDir);
  upperCase(config.bbsDir);
  upperCase(config.gfilesDir);
  upperCase(config.altTextDir);
  upperCase(config.messagesDir);
  upperCase(config.dirFlag);
  upperCase(config.deleteBak);
  upperCase(config.logName);
}

void reopenConfigPastLine10(TextFile& file) {
  openTextFile(file, concat(configName));
  for (int line = 1; line <= valueLineCount; ++line) skipTextLine(file);
}
