// kestrel-config: asks the questions, lets the operator review the answers,
// and writes Kestrel.Cfg into the directory it was started from.
#include "../common/console.h"
#include "../common/dos_file.h"
#include "config.h"

int main() {
  startConsole();
  startFiles();
  openConfiguration();
  askFirstPass();
  reviewAnswers();
  writeConfiguration();
  endProgram(0);
}
