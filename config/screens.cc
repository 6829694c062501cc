// What every screen of the creator shares: the title box, the pause, and the
// directory test behind the directory questions.
#include <string>

#include "console.h"
#include "dos_file.h"
#include "config.h"

void drawHeader() {
  const std::string rule(48, '\xC4');  // ─
  clearScreen();
  setForeground(9);
  writeText("            \xDA" + rule + "\xBF");  // ┌ ┐
  writeLineEnd();
  writeText("            \xB3");  // │
  setForeground(14);
  writeText(" [[>>");
  setForeground(5);
  writeText(" Kestrel Configuration Creator v5.43  ");
  setForeground(14);
  writeText("<<]]");
  setForeground(9);
  writeText(" \xB3");
  writeLineEnd();
  writeText("            \xC0" + rule + "\xD9");  // └ ┘
  writeLineEnd();
}

void pauseForEnter() {
  setForeground(15);
  writeText("[[>PAUSE<]]");
  Str255 ignored;
  readLine(ignored);
}

bool testDirectory(const Str255& path) {
  std::string_view text = view(path);
  bool hasDrive = text.size() >= 2 && text[1] == ':' &&
                  ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  // Quiet: a missing drive, an empty diskette drive or a missing directory
  // must only fail the test, never end the creator or bring up a prompt.
  if (hasDrive) {
    changeDir(concat(text.substr(0, 2)), Check::quiet);
    if (fetchError() != 0) return false;
    if (text.size() == 2) return true;
  }
  changeDir(path, Check::quiet);
  return fetchError() == 0;
}
