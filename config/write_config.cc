// Kestrel.Cfg: made replaceable at start-up, written after the review.
//
// The new content goes into a temporary file beside Kestrel.Cfg and takes its
// place in one rename at the very end, so an operator who breaks off the
// creator, or a disk that fills up, never loses the configuration that was
// there before. On every way out short of the process being killed (Ctrl-C,
// end of input, a file error) the file layer removes the temporary file.
#include <string>

#include "console.h"
#include "dos_file.h"
#include "host.h"
#include "config.h"

static TextFile newConfig;
static std::string configHostPath;  // Kestrel.Cfg in the start-up directory
static std::string newHostPath;     // the temporary file beside it

// Names for the temporary file, tried in turn so that a file of the
// operator's that happens to bear one of them is never overwritten.
static const char* const temporaryNames[] = {
    "KESTREL.$$$",  "KESTREL0.$$$", "KESTREL1.$$$", "KESTREL2.$$$",
    "KESTREL3.$$$", "KESTREL4.$$$", "KESTREL5.$$$", "KESTREL6.$$$",
    "KESTREL7.$$$", "KESTREL8.$$$", "KESTREL9.$$$",
};

// The run-time error report names the operation and the file, as the file
// layer's own reports do.
[[noreturn]] static void failOnConfig(int error, const char* operation) {
  runtimeError(error, std::string(operation) + " " + configName);
}

void openConfiguration() {
  HostPath target;
  int error = resolvePath(configName, target);
  if (error != 0) failOnConfig(error, "Rewrite");
  configHostPath = target.path;
  // Kestrel.Cfg must be replaceable at the end, so what would stop the file
  // layer from rewriting it stops the creator now, before any question: a
  // write-protected disk, then a read-only file or a directory of that name.
  if (int refused = mayReplace(target); refused != 0) failOnConfig(refused, "Rewrite");
  for (const char* name : temporaryNames) {
    HostPath candidate;
    error = resolvePath(name, candidate);
    if (error != 0) failOnConfig(error, "Rewrite");
    if (candidate.exists) continue;
    // Strict and exclusive: an unwritable directory (5) or a full disk ends
    // the creator here with its own number, and a file of that name made
    // since the look above is never overwritten.
    createNewTextFile(newConfig, concat(name));
    newHostPath = candidate.path;
    hostRemoveOnExit(newHostPath);
    return;
  }
  failOnConfig(errorAccessDenied, "Rewrite");
}

static void writeAnswer(const Str255& value) { writeTextLine(newConfig, view(value)); }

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
  closeTextFile(newConfig);

  int error = hostRename(newHostPath, configHostPath);
  if (error != 0) failOnConfig(error, "Rename");
  hostRemoveOnExit("");

  setForeground(5);
  writeLineEnd();
  writeText("     [[> Configuration Complete... Thanks for using Kestrel... <]]\a");
  writeLineEnd();
}
