// Plain output: when standard output is not a terminal, the text the
// program writes goes out in order as UTF-8, with a line feed at every line
// end, instead of frames.
#include "console_parts.h"

#include <string>

#include "host.h"

std::string plainText(const PlainWrite& write) {
  if (write.isLineEnd) return "\n";
  return cp437ToUtf8(write.text);
}

// Held back up to this size, and written at every flush point: one write
// call per screenful or so, not one per character.
constexpr std::size_t heldBackLimit = 8192;

static bool isOn = false;
static std::string heldBack;

void startPlain() { isOn = true; }

void writePlain(const PlainWrite& write) {
  if (!isOn) return;
  heldBack += plainText(write);
  if (heldBack.size() >= heldBackLimit) flushPlain();
}

void flushPlain() {
  if (!heldBack.empty()) hostWriteOutput(heldBack);
  heldBack.clear();
}
