// The console: the screen model, the transcript, the keyboard and the one
// way out. The model is changed here; what reaches the real output is
// decided once in startConsole.
#include "console.h"

#include <cstdlib>

#include "dos_file.h"
#include "host.h"

Screen screen;

enum class Output { none, plain, terminal };

// The console's own program-wide record.
struct ConsoleState {
  Output output = Output::none;  // none until startConsole (unit tests)
  bool useColour = true;
  bool isFast = false;
  bool inputIsTerminal = false;
  bool isEnding = false;
  std::uint8_t normalAttr = defaultAttr;
  std::string dumpPath;
  int transcript = -1;
  std::string plainText;  // plain output not yet written
  Screen drawn;           // what the terminal shows
  bool hasDrawn = false;
  std::string keys;       // key values decoded but not yet read
  bool isScanCodeNext = false;  // readKey gave 0; the scan code follows
  bool afterCarriageReturn = false;
  KeyDecoder decoder = {};
};

static ConsoleState console;

// Plain text is held back up to this size, and written at every flush point.
constexpr std::size_t plainTextLimit = 8192;

void resetScreen() {
  for (auto& row : screen.cell)
    for (Cell& cell : row) cell = Cell{' ', defaultAttr};
  screen.window = Window{1, 1, screenColumns, screenRows};
  screen.cursorX = 1;
  screen.cursorY = 1;
  screen.attr = defaultAttr;
}

// Transcript ---------------------------------------------------------------

static void noteEvent(const std::string& json) {
  if (console.transcript < 0) return;
  std::string line = json + "\n";
  hostWriteAll(console.transcript, line.data(), long(line.size()));
}

// A JSON string of CP437 text: the characters as Unicode, control codes as
// escapes.
static std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    std::uint8_t b = std::uint8_t(c);
    if (b == '"') {
      out += "\\\"";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == 8) {
      out += "\\b";
    } else if (b < 0x20) {
      static const char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[b >> 4];
      out += digits[b & 15];
    } else if (b < 0x7F) {
      out += c;
    } else {
      out += cp437ToUtf8(std::string_view(&c, 1));
    }
  }
  return out + "\"";
}

static void noteText(std::string_view text) {
  if (console.transcript < 0 || text.empty()) return;
  std::uint8_t a = screen.attr;
  noteEvent("{\"e\":\"text\",\"s\":" + jsonString(text) + ",\"fg\":" + std::to_string(a & 15) +
            ",\"bg\":" + std::to_string((a >> 4) & 7) + ",\"blink\":" + ((a & 0x80) ? "true" : "false") +
            "}");
}

// Output -------------------------------------------------------------------

void flushConsole() {
  if (console.output == Output::plain) {
    if (!console.plainText.empty()) hostWriteOutput(console.plainText);
    console.plainText.clear();
  } else if (console.output == Output::terminal) {
    if (hostMustRedraw()) console.hasDrawn = false;
    std::string frame = ansiFrame(console.hasDrawn ? &console.drawn : nullptr, screen, console.useColour);
    if (!frame.empty()) hostWriteOutput(frame);
    console.drawn = screen;
    console.hasDrawn = true;
  }
}

static void plainOut(std::uint8_t ch) {
  if (console.output != Output::plain) return;
  if (ch == '\n' || (ch >= 0x20 && ch < 0x7F)) {
    console.plainText += char(ch);
  } else {
    console.plainText += cp437ToUtf8(std::string_view(reinterpret_cast<const char*>(&ch), 1));
  }
  if (console.plainText.size() >= plainTextLimit) flushConsole();
}

// The model ----------------------------------------------------------------

static void scrollWindow() {
  const Window& w = screen.window;
  for (int row = w.y1; row < w.y2; ++row)
    for (int column = w.x1; column <= w.x2; ++column)
      screen.cell[row - 1][column - 1] = screen.cell[row][column - 1];
  for (int column = w.x1; column <= w.x2; ++column)
    screen.cell[w.y2 - 1][column - 1] = Cell{' ', screen.attr};
}

static void lineFeed() {
  if (screen.cursorY < screen.window.y2) {
    ++screen.cursorY;
  } else {
    scrollWindow();
  }
}

static void putChar(std::uint8_t ch) {
  switch (ch) {
    case 7:
      return;
    case 8:
      if (screen.cursorX > screen.window.x1) --screen.cursorX;
      return;
    case 10:
      lineFeed();
      plainOut('\n');
      return;
    case 13:
      screen.cursorX = screen.window.x1;
      return;
    default:
      break;
  }
  screen.cell[screen.cursorY - 1][screen.cursorX - 1] = Cell{ch, screen.attr};
  plainOut(ch);
  // Wrap as soon as the last column is written, as the PC does: a line of
  // exactly the window's width leaves the cursor on the next row.
  if (++screen.cursorX > screen.window.x2) {
    screen.cursorX = screen.window.x1;
    lineFeed();
  }
}

// Writes without the strict checks; a BEL is a beep event in its place.
static void putText(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t ch = std::uint8_t(text[i]);
    if (ch == 7) {
      noteText(text.substr(start, i - start));
      noteEvent("{\"e\":\"beep\"}");
      start = i + 1;
    } else {
      putChar(ch);
    }
  }
  noteText(text.substr(start));
}

static void putLineEnd() {
  screen.cursorX = screen.window.x1;
  lineFeed();
  plainOut('\n');
  noteEvent("{\"e\":\"eol\"}");
}

[[noreturn]] static void endByBreak() {
  putText("^C");
  putLineEnd();
  endProgram(255);
}

static void checkBreak() {
  if (hostBreakRequested()) endByBreak();
}

// Screen writes and line reads are strict: a pending file error ends the
// program first.
static void checkStrict() {
  if (isErrorPending()) checkPendingError();
  checkBreak();
}

void clearScreen() {
  const Window& w = screen.window;
  for (int row = w.y1; row <= w.y2; ++row)
    for (int column = w.x1; column <= w.x2; ++column) screen.cell[row - 1][column - 1] = Cell{' ', screen.attr};
  screen.cursorX = w.x1;
  screen.cursorY = w.y1;
  noteEvent("{\"e\":\"clear\"}");
}

void selectWindow(int x1, int y1, int x2, int y2) {
  // Corners off the screen or crossed select nothing, as on the PC.
  if (x1 < 1 || y1 < 1 || x2 > screenColumns || y2 > screenRows || x1 > x2 || y1 > y2) return;
  screen.window = Window{x1, y1, x2, y2};
  screen.cursorX = x1;
  screen.cursorY = y1;
  noteEvent("{\"e\":\"window\",\"x1\":" + std::to_string(x1) + ",\"y1\":" + std::to_string(y1) +
            ",\"x2\":" + std::to_string(x2) + ",\"y2\":" + std::to_string(y2) + "}");
}

void setForeground(int colour) {
  std::uint8_t background = screen.attr & 0x70;
  if (colour >= 16) {
    screen.attr = std::uint8_t(background | (colour & 15) | 0x80);
  } else {
    screen.attr = std::uint8_t(background | (colour & 15));
  }
}

void setBackground(int colour) {
  screen.attr = std::uint8_t((screen.attr & 0x8F) | ((colour & 7) << 4));
}

void restoreNormalColours() { screen.attr = console.normalAttr; }

void writeText(std::string_view text) {
  checkStrict();
  putText(text);
}

void writeNumber(long long n) {
  Str255 digits;
  appendNumber(digits, n);
  writeText(view(digits));
}

void writeLineEnd() {
  checkStrict();
  putLineEnd();
}

void pause(int ms) {
  flushConsole();
  noteEvent("{\"e\":\"pause\",\"ms\":" + std::to_string(ms) + "}");
  if (!console.isFast && ms > 0) hostSleep(ms);
}

// Keyboard -----------------------------------------------------------------

// Reads more key values into console.keys; false at the end of input.
static bool readMoreKeys() {
  while (console.keys.empty()) {
    int timeout = console.inputIsTerminal && console.decoder.count > 0 ? 50 : -1;
    int byte = hostReadInput(timeout);
    if (byte == -3) {
      checkBreak();
      flushConsole();  // after Ctrl-Z and fg or a resize, drawn anew at once
      continue;
    }
    if (byte == -2) {
      flushTerminalEscape(console.decoder, console.keys);
      continue;
    }
    if (byte == -1) {
      if (console.inputIsTerminal) flushTerminalEscape(console.decoder, console.keys);
      return !console.keys.empty();
    }
    if (byte == 3) endByBreak();
    if (console.inputIsTerminal) {
      decodeTerminalByte(console.decoder, std::uint8_t(byte), console.keys);
      continue;
    }
    // Bytes from a pipe or a file: LF is Enter and CR LF one Enter; 0 and
    // the byte after it are one extended key.
    bool afterCarriageReturn = console.afterCarriageReturn;
    console.afterCarriageReturn = byte == 13;
    if (byte == 10 && afterCarriageReturn) continue;
    if (byte == 10 || byte == 13) {
      console.keys += char(13);
    } else if (byte == 0) {
      console.keys += char(0);
      int scanCode;
      do scanCode = hostReadInput(-1);
      while (scanCode == -3 && (checkBreak(), true));
      if (scanCode >= 0) console.keys += char(scanCode);
    } else {
      console.keys += char(byte);
    }
  }
  return true;
}

// The next key value; the end of input ends the program unless it counts as
// Enter.
static int nextKey(bool endOfInputIsKey) {
  if (console.keys.empty() && !readMoreKeys()) {
    if (endOfInputIsKey) return 13;
    endByBreak();
  }
  int key = std::uint8_t(console.keys[0]);
  console.keys.erase(0, 1);
  return key;
}

int readKey(bool endOfInputIsKey) {
  checkBreak();
  flushConsole();
  int key = nextKey(endOfInputIsKey);
  console.isScanCodeNext = key == 0 && !console.isScanCodeNext;
  noteEvent("{\"e\":\"key\",\"code\":" + std::to_string(key) + "}");
  return key;
}

// Backspace in line input: back one cell, across the window's left edge to
// the row above, and blank it.
static void eraseBack() {
  if (screen.cursorX > screen.window.x1) {
    --screen.cursorX;
  } else if (screen.cursorY > screen.window.y1) {
    --screen.cursorY;
    screen.cursorX = screen.window.x2;
  } else {
    return;
  }
  screen.cell[screen.cursorY - 1][screen.cursorX - 1] = Cell{' ', screen.attr};
}

void readLine(Str255& line) {
  checkStrict();
  if (console.isScanCodeNext && !console.keys.empty()) console.keys.erase(0, 1);
  console.isScanCodeNext = false;
  line.length = 0;
  for (;;) {
    flushConsole();
    int key = nextKey(false);
    if (key == 13) break;
    if (key == 0) {  // an extended key: it and its scan code are ignored
      nextKey(false);
    } else if (key == 8) {
      if (line.length > 0) {
        --line.length;
        eraseBack();
      }
    } else if (key >= 32 && key != 127 && line.length < lineInputLimit) {
      append(line, char(key));
      putChar(std::uint8_t(key));
    }
  }
  screen.cursorX = screen.window.x1;
  lineFeed();
  plainOut('\n');
  noteEvent("{\"e\":\"line\",\"s\":" + jsonString(view(line)) + "}");
}

// Start and end ------------------------------------------------------------

void noteExec(std::string_view program, std::string_view tail, std::string_view cwd, bool started) {
  noteEvent("{\"e\":\"exec\",\"program\":" + jsonString(program) + ",\"tail\":" + jsonString(tail) +
            ",\"cwd\":" + jsonString(cwd) + ",\"started\":" + (started ? "true" : "false") + "}");
  flushConsole();
}

static void finishAtExit() {
  // A way out that did not pass through endProgram still leaves the text
  // and the terminal as they should be.
  if (console.isEnding) return;
  console.isEnding = true;
  flushConsole();
  hostRestoreTerminal();
}

void startConsole() {
  resetScreen();
  console.normalAttr = screen.cell[screen.cursorY - 1][screen.cursorX - 1].attr & 0x7F;
  screen.attr = console.normalAttr;
  console.output = hostOutputIsTerminal() ? Output::terminal : Output::plain;
  console.useColour = hostEnv("NO_COLOR").empty();
  std::string fast = hostEnv("KESTREL_FAST");
  console.isFast = !fast.empty() && fast != "0";
  // The program changes directory as it goes; the files named relative to
  // the start must stay where they were meant.
  console.dumpPath = hostEnv("KESTREL_SCREEN_DUMP");
  if (!console.dumpPath.empty() && console.dumpPath[0] != '/')
    console.dumpPath = hostWorkingDir() + "/" + console.dumpPath;
  std::string transcriptPath = hostEnv("KESTREL_TRANSCRIPT");
  if (!transcriptPath.empty() && hostOpenAppend(transcriptPath, console.transcript) != 0) console.transcript = -1;
  console.inputIsTerminal = hostInputIsTerminal();
  if (console.inputIsTerminal) hostStartRawInput();
  hostCatchSignals();
  std::atexit(finishAtExit);
}

void runtimeError(int code, std::string_view where) {
  if (console.isEnding) hostExit(code);
  std::string report = "Runtime error " + std::to_string(code) + " at " + std::string(where) + ".";
  if (console.output == Output::none) {
    hostWriteOutput(report + "\n");
  } else {
    if (screen.cursorX != screen.window.x1) putLineEnd();
    putText(report);
    putLineEnd();
  }
  noteEvent("{\"e\":\"error\",\"code\":" + std::to_string(code) + ",\"at\":" + jsonString(where) + "}");
  endProgram(code);
}

void endProgram(int code) {
  if (console.isEnding) hostExit(code);
  console.isEnding = true;
  flushConsole();
  hostRestoreTerminal();
  if (!console.dumpPath.empty()) hostReplaceFile(console.dumpPath, screenDump(screen));
  noteEvent("{\"e\":\"exit\",\"code\":" + std::to_string(code) + "}");
  hostExit(code);
}
