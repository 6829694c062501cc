// Kestrel.Cfg: made replaceable at start-up, written after the review.
//
// The new content goes into a temporary file beside Kestrel.Cfg and takes its
// place in one rename at the very end, so an operator who breaks off the
// creator, or a disk that fills up, never loses the configuration that was
// there before. On every way out of the process (Ctrl-C, a termination
// signal, end of input, a file error) the temporary file is removed; one
// that a killed creator left is removed by the next (dos_replace.h).
#include <string>

#include "console.h"
#include "dos_replace.h"
#include "config.h"

static Replacement newConfig;

// The run-time error report names the operation and the file, as the file
// layer's own reports do.
[[noreturn]] static void failOnConfig(int error, const char* operation) {
  runtimeError(error, std::string(operation) + " " + configName);
}

void openConfiguration() {
  if (int error = startReplacement(newConfig, concat(configName)); error != 0)
    failOnConfig(error, "Rewrite");
}

static void writeAnswer(const Str255& value) { writeTextLine(newConfig.file, view(value)); }

// The user-defined entries dialog: each entry is written as it is typed, and
// the empty entry that ends the list is written too.
static void collectUserEntries() {
  writeLineEnd();
  setForeground(9);
  writeText("Enter all the ");
  setForeground(15);
  writeText("User Defined Drive:\\Path\\Filename(s) ");
  setForeground(9);
  writeText("to include in the backup.");
  writeLineEnd();
  setForeground(14);
  writeText("When you are done just hit ");
  setForeground(12);
  writeText("<RETURN> ");
  setForeground(14);
  writeText("to save...");
  writeLineEnd();

  Str255 entry;
  for (long long number = 1;; ++number) {
    setForeground(3);
    writeText("Drive:\\path\\filename #");
    writeNumber(number);
    writeText(" ? - ");
    setForeground(15);
    readLine(entry);
    upperCase(entry);
    writeAnswer(entry);
    if (entry.length == 0) return;
  }
}

void writeConfiguration() {
  for (Str255* area : {&answers.bbsDir, &answers.gfilesDir, &answers.altTextDir, &answers.messagesDir})
    if (equals(*area, skippedArea)) assign(*area, skippedAreaLine);
  forEachValueLine(answers, writeAnswer);
  if (equals(answers.userDirsFlag, "Y")) {
    writeAnswer(answers.userZipName);
    collectUserEntries();
  }
  const char* operation = "";
  if (int error = finishReplacement(newConfig, operation); error != 0)
    failOnConfig(error, operation);

  setForeground(5);
  writeLineEnd();
  writeText("     [[> Configuration Complete... Thanks for using Kestrel... <]]\a");
  writeLineEnd();
}
