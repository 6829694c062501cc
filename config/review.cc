// The review menu: every answer on one screen, any question asked again by
// its key, until Esc.
#include "console.h"
#include "config.h"

namespace {

struct ReviewRow {
  char key;
  const char* label;  // 54 characters: the colon in column 53, the value from 55
  Str255 ConfigAnswers::*field;
};

const ReviewRow reviewRows[] = {
    {'1', "[1] Backup files will be written to...              : ", &ConfigAnswers::backupDir},
    {'2', "[2] The Path to your BBS directory is...            : ", &ConfigAnswers::bbsDir},
    {'3', "[3] The Path to your GFILES directory is...         : ", &ConfigAnswers::gfilesDir},
    {'4', "[4] The Path to your ALTERNATE TXT directory is...  : ", &ConfigAnswers::altTextDir},
    {'5', "[5] The Path to your MESSAGES directory is...       : ", &ConfigAnswers::messagesDir},
    {'6', "[6] Amount of data to backup, You have chosen...    : ", &ConfigAnswers::backupAmount},
    {'7', "[7] Delete ALL *.Bak files before backup begins...  : ", &ConfigAnswers::deleteBak},
    {'8', "[8] The name of your log file will be...            : ", &ConfigAnswers::logName},
    {'9', "[9] Process all my DIR files [Y/N]? You said...     : ", &ConfigAnswers::dirFlag},
    {'0', "[0] Allow user defined directories [Y/N]? You said. : ", &ConfigAnswers::userDirsFlag},
    {'U', "[U] The user defined ZIPFILE will be called...      : ", &ConfigAnswers::userZipName},
};

constexpr int escKey = 27;

void showReviewRow(const ReviewRow& row) {
  writeText(row.label);
  // Written whole: a long value wraps at column 80 and pushes the rows below
  // down rather than being cut.
  writeText(answers.*row.field);
  writeLineEnd();
}

}  // namespace

void reviewAnswers() {
  for (;;) {
    drawHeader();
    writeLineEnd();
    setForeground(15);
    writeLineEnd();
    for (const ReviewRow& row : reviewRows) {
      if (row.key == 'U' && !equals(answers.userDirsFlag, "Y")) continue;
      showReviewRow(row);
    }
    writeLineEnd();
    setForeground(4);
    writeText("[ESC] to save...");
    writeText("or [Edit Answers - 1,2,3,4,5,6,7,8,9,0,U]");

    // An extended key's leading 0 matches nothing and only redraws; its scan
    // code then arrives at the redrawn menu like any other key.
    int key = readKey();
    int upper = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    if ((upper >= '0' && upper <= '9') || upper == 'U') askByKey(char(upper));
    writeLineEnd();
    if (key == escKey) return;
  }
}
