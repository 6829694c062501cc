// Plain output: when standard output is not a terminal, the text the
// program writes goes out in order as UTF-8, one line per screen row,
// instead of frames, so that a mail from cron or a log reads as the screen
// did.
#include "console_parts.h"

#include <string>

#include "host.h"

static std::string closeLine(PlainLine& line) {
  line.isOpen = false;
  line.blanks = 0;
  return "\n";
}

std::string plainText(PlainLine& line, const PlainWrite& write) {
  // A write that starts anywhere but where the last text ended (a wrap, a
  // row written anew, a window selected, the screen cleared) begins a line
  // of its own.
  bool continues = line.isOpen && !write.isAfterNewScreen && write.row == line.endRow &&
                   write.column == line.endColumn;
  std::string out;
  if (line.isOpen && !continues) out += closeLine(line);
  if (write.isLineEnd) {
    out += closeLine(line);
    return out;
  }
  if (write.text.empty()) return out;
  // Blanks are held back until something else follows them on the line:
  // the programs pad rows with them, and padding at a line's end is noise.
  std::size_t shown = write.text.find_last_not_of(' ');
  if (shown != std::string_view::npos) {
    out.append(std::size_t(line.blanks), ' ');
    out += cp437ToUtf8(write.text.substr(0, shown + 1));
    line.blanks = int(write.text.size() - shown - 1);
  } else {
    line.blanks += int(write.text.size());
  }
  line.isOpen = true;
  line.endRow = write.row;
  line.endColumn = write.column + int(write.text.size());
  return out;
}

std::string plainEnd(PlainLine& line) { return line.isOpen ? closeLine(line) : ""; }

// Held back up to this size, and written at every flush point: one write
// call per screenful or so, not one per character.
constexpr std::size_t heldBackLimit = 8192;

static bool isOn = false;
static PlainLine line;
static std::string heldBack;

void startPlain() { isOn = true; }

void writePlain(const PlainWrite& write) {
  if (!isOn) return;
  heldBack += plainText(line, write);
  if (heldBack.size() >= heldBackLimit) flushPlain();
}

void flushPlain() {
  // A closed pipe drops the text; the program goes on.
  if (!heldBack.empty()) hostWriteOutput(heldBack);
  heldBack.clear();
}

void endPlain() {
  if (!isOn) return;
  heldBack += plainEnd(line);
  flushPlain();
}
