// kestrel-config, the configuration creator: the answers it gathers, the
// question screens, the review menu and the writing of Kestrel.Cfg, called by
// main.cc in the order of a run.
#pragma once

#include "dos_string.h"
#include "kestrel_cfg.h"

// The eleven answers, all empty at start. Once its question has been answered
// a value is upper-cased and never empty.
struct ConfigAnswers {
  Str255 backupDir, bbsDir, gfilesDir, altTextDir, messagesDir;
  Str255 backupAmount, deleteBak, logName, dirFlag, userDirsFlag, userZipName;
};

extern ConfigAnswers answers;

// What a skipped area directory holds until the file is written, where it
// becomes skippedAreaLine.
constexpr const char* skippedArea = "Will not be processed";

// What a question checks before its echo and confirmation.
enum class AnswerCheck {
  none,
  directoryOrSkip,   // "S" skips; anything else must be a directory
  gfilesRequired,    // anything but "N" needs gfilesDir to be a directory
};

// One row of the question table.
struct Question {
  char key;  // its key in the review menu
  const char* prompt;
  const char* defaultPrompt;
  const char* defaultValue;
  AnswerCheck check;
  Str255 ConfigAnswers::*field;
  // A path or file name that the runner pastes into its command lines (or,
  // for a board directory, one that names a single folder): no blank,
  // double quote or control character gets past its question.
  bool isPath = false;
};

// Clears the screen and draws the title box on rows 1 to 3; the cursor is
// left at the start of row 4.
void drawHeader();
// "[[>PAUSE<]]", then one line read and thrown away.
void pauseForEnter();
// Makes `path` the current drive and directory: true on success; on failure
// the current directory is wherever the failed change left it.
bool testDirectory(const Str255& path);
// The question procedure of review key `key` ('1' to '9', '0', 'U'): question
// 0 goes on to question U when its answer is "Y"; question U returns at once,
// showing nothing, unless userDirsFlag is "Y". Other keys do nothing.
void askByKey(char key);
// Questions 1 to 9 and 0, in this order.
void askFirstPass();

// The review menu: shows every answer and re-asks the question of a key until
// Esc is pressed.
void reviewAnswers();

// At start-up, before anything is shown: makes sure Kestrel.Cfg in the current
// directory can be replaced and opens the temporary file that becomes it. Does
// not return when either fails (run-time error report).
void openConfiguration();
// Writes the answers and the user-defined entries into the temporary file,
// puts it in place of Kestrel.Cfg and shows the closing message. Does not
// return on a file error.
void writeConfiguration();
