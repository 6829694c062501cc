// The eleven questions: their table, the one procedure every question
// follows, and the checks some of them make.
#include <string>

#include "console.h"
#include "config.h"

ConfigAnswers answers;

static const Question questions[] = {
    {'1', "Enter the path to your backup directory... ", "Default=[B:]> ", "B:",
     AnswerCheck::none, &ConfigAnswers::backupDir, true},
    {'2', "Enter the path to your BBS directory. [S]=Skip ", "Default=[C:\\BBS]> ", "C:\\BBS",
     AnswerCheck::directoryOrSkip, &ConfigAnswers::bbsDir, true},
    {'3', "Enter the path to your GFILES directory. [S]=Skip ", "Default=[C:\\BBS\\GFILES]> ",
     "C:\\BBS\\GFILES", AnswerCheck::directoryOrSkip, &ConfigAnswers::gfilesDir, true},
    {'4', "Enter the path to your ALTERNATE TEXT directory. [S]=Skip ",
     "Default=[C:\\BBS\\GFILES\\TXTFILES]> ", "C:\\BBS\\GFILES\\TXTFILES",
     AnswerCheck::directoryOrSkip, &ConfigAnswers::altTextDir, true},
    {'5', "Enter the path to your MESSAGES directory. [S]=Skip ", "Default=[C:\\BBS\\MSGS]> ",
     "C:\\BBS\\MSGS", AnswerCheck::directoryOrSkip, &ConfigAnswers::messagesDir, true},
    {'6', "Enter ALL for a full backup or SOME for partial backup... ", "Default=[ALL]> ", "ALL",
     AnswerCheck::none, &ConfigAnswers::backupAmount},
    {'7', "Have Kestrel delete all *.BAK file before backing up files?... ", "Default=[Yes]> ",
     "Y", AnswerCheck::none, &ConfigAnswers::deleteBak},
    {'8', "Enter the name of your Log File... ", "Default=[KESTR541.LOG]> ", "KESTR541.LOG",
     AnswerCheck::none, &ConfigAnswers::logName, true},
    {'9', "Should Kestrel process all your DIR files?... ", "Default=[Yes]> ", "Y",
     AnswerCheck::gfilesRequired, &ConfigAnswers::dirFlag},
    {'0', "Are you going to have any user defined directories?... ", "Default=[Yes]> ", "Y",
     AnswerCheck::none, &ConfigAnswers::userDirsFlag},
    {'U', "What will be the name of you User Defined ZIPFILE?... ", "Default=[BBSUTILS.ZIP]> ",
     "BBSUTILS.ZIP", AnswerCheck::none, &ConfigAnswers::userZipName, true},
};

// Asks one question until its answer passes its check and is confirmed with
// Enter, and stores the answer in its field.
// The check of question 9 asks question 3 again, so the two call each other.
static void askQuestion(const Question& question);

static const Question* questionOf(char key) {
  for (const Question& q : questions)
    if (q.key == key) return &q;
  return nullptr;
}

// Questions 2 to 5: true to go on to the echo, false to ask again.
static bool checkDirectoryOrSkip(Str255& value) {
  if (equals(value, "S")) {
    assign(value, skippedArea);
    return true;
  }
  if (testDirectory(value)) return true;
  setForeground(12);
  writeText("\aThat directory doesn't exist...");
  setForeground(15);
  writeText(" Please try again...");
  writeLineEnd();
  pauseForEnter();
  return false;
}

// Question 9: the DIR files live in GFILES, so it needs a GFILES directory
// that exists; without one the operator gets question 3 before question 9
// is asked again.
static bool checkGfilesRequired(const Str255& value) {
  if (equals(value, "N")) return true;
  // A skipped GFILES holds the skip text, which names no directory even if
  // the host happens to have a folder of that name.
  if (!equals(answers.gfilesDir, skippedArea) && testDirectory(answers.gfilesDir)) return true;
  setForeground(14);
  writeText("\aYou must answer \"");
  setForeground(12);
  writeText("YES");
  setForeground(14);
  writeText("\" to question #3 in order to process the .DIR files");
  writeLineEnd();
  pauseForEnter();
  askQuestion(*questionOf('3'));
  return false;
}

// What in a path answer the runner's command lines could not carry: the
// interpreter splits a path at a blank, a double quote turns the runner's
// own redirection after it into text, and a control character ends or
// garbles the line. nullptr when nothing does.
static const char* flawOfPath(const Str255& value) {
  for (char c : view(value)) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "a control character";
  }
  for (char c : view(value))
    if (c == '"') return "a double quote";
  for (char c : view(value))
    if (c == ' ') return "a blank";
  return nullptr;
}

// A path answer with one of those: true to go on, false to ask again after
// saying why, as a directory that does not exist is answered.
static bool checkPath(const Question& question, const Str255& value) {
  if (!question.isPath) return true;
  const char* flaw = flawOfPath(value);
  if (flaw == nullptr) return true;
  setForeground(12);
  writeText(std::string("\aA path here cannot hold ") + flaw + "...");
  setForeground(15);
  writeText(" Please try again...");
  writeLineEnd();
  pauseForEnter();
  return false;
}

static bool checkAnswer(const Question& question, Str255& value) {
  // An answer its own check turns down gets that check's message, as it
  // always has; the skip of an area is no path.
  bool isSkip = question.check == AnswerCheck::directoryOrSkip && equals(value, "S");
  bool passes = true;
  switch (question.check) {
    case AnswerCheck::directoryOrSkip: passes = checkDirectoryOrSkip(value); break;
    case AnswerCheck::gfilesRequired: passes = checkGfilesRequired(value); break;
    case AnswerCheck::none: break;
  }
  return passes && (isSkip || checkPath(question, value));
}

static void askQuestion(const Question& question) {
  Str255& value = answers.*question.field;
  for (;;) {
    drawHeader();
    writeLineEnd();
    setForeground(14);
    writeText(question.prompt);
    writeLineEnd();
    setForeground(6);
    writeText(question.defaultPrompt);
    readLine(value);
    upperCase(value);
    if (value.length == 0) assign(value, question.defaultValue);
    if (!checkAnswer(question, value)) continue;

    setForeground(9);
    writeText("[");
    setForeground(14);
    writeText(value);
    setForeground(9);
    writeText("]");
    setForeground(4);
    writeText(" [ENTER] to Save...");
    writeText("[Spacebar] to try again... ");
    int key = readKey();
    writeLineEnd();
    if (key == 13) return;
  }
}

void askByKey(char key) {
  const Question* question = questionOf(key);
  if (question == nullptr) return;
  if (key == 'U' && !equals(answers.userDirsFlag, "Y")) return;
  askQuestion(*question);
  if (key == '0' && equals(answers.userDirsFlag, "Y")) askQuestion(*questionOf('U'));
}

void askFirstPass() {
  for (char key : {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}) askByKey(key);
}
