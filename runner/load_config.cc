// The loading phase: Kestrel.Cfg into `config`, and the upper-casing of the
// values that the later phases compare.
#include <string_view>
#include <type_traits>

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

// The values that name a directory or a file; the others are words the
// runner compares, which stay as read.
bool isPathValue(const Str255& value) {
  for (const Str255* path : {&config.backupDir, &config.bbsDir, &config.gfilesDir,
                             &config.altTextDir, &config.messagesDir, &config.logName})
    if (&value == path) return true;
  return false;
}

[[noreturn]] void reportConfigMissing() {
  Str255 path;
  joinDosPath(path, view(currentDir()), configName);
  HostPath host;
  bool isSomethingElse = resolvePath(view(path), host) == 0 && host.exists;
  setEndReason(namedInFull(view(path)) + ": cannot open: " +
               (isSomethingElse ? "not an ordinary file" : "not found") +
               "; make it with kestrel-config in that folder");
  selectStatusWindow();
  setForeground(132);
  setBackground(15);
  writeText(notFoundMessage);
  pause(3000);
  endProgram(exitConfigMissing);
}

}  // namespace

// Only an ordinary file counts: a hidden file or a directory of that name is
// as good as none.
bool configExists() {
  FileSearch search;
  Str255 found;
  return findFirst(concat(configName), search, found) == 0;
}

int readConfigValues(Check check) {
  // Lines past the end read as empty values: a short file is no error.
  TextFile file;
  openTextFile(file, concat(configName), check);
  if (!file.isOpen) return fetchError();
  // A line longer than its value is no path at all: every file operation on
  // it fails with 3, instead of reaching the name its first 255 characters
  // happen to spell.
  forEachValueLine(config, [&file, check](auto& value) {
    readTextLine(file, value, check);
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(value)>, Str255>)
      if (file.isLineCut && isPathValue(value)) makeUnfit(value);
  });
  closeTextFile(file, check);
  return check == Check::quiet ? fetchError() : 0;
}

std::string configLineEndsRefusal() {
  // The line rule ends a line at its CR only: a file with LF line ends, as
  // a Linux editor writes it, is read as one long first line.
  bool isLfEnded = false;
  forEachValueLine(config, [&isLfEnded](const auto& value) {
    isLfEnded = isLfEnded || view(value).find('\n') != std::string_view::npos;
  });
  if (!isLfEnded) return "";
  return namedInFull(configName) +
         ": its line ends are LF, not CR LF, so a run reads its lines as one; in its folder, "
         "sed -i 's/\\r*$/\\r/' " + std::string(configName) + " gives them CR LF, or kestrel-config makes it anew";
}

void loadConfig() {
  showStatus(readingStatus, 133, 9);
  pause(1500);
  if (!configExists()) reportConfigMissing();

  readConfigValues();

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

void reopenConfigPastLine10(TextFile& file, Check check) {
  openTextFile(file, concat(configName), check);
  for (int line = 1; line <= valueLineCount; ++line) skipTextLine(file, check);
}
