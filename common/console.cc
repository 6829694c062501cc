// The console: the screen model, where what it shows goes (frames or plain
// text, decided once in startConsole), and the way out. The keyboard, the
// plain text and the transcript have files of their own.
#include "console.h"

#include <cstdlib>
#include <string>

#include "console_parts.h"
#include "dos_error.h"
#include "host.h"

Screen screen;

enum class Output { none, plain, terminal };

// The console's own program-wide record.
struct ConsoleState {
  Output output = Output::none;  // none until startConsole (unit tests)
  bool useColour = true;
  bool isFast = false;
  bool isClosed = false;
  std::uint8_t normalAttr = defaultAttr;
  std::string dumpPath;
  Screen drawn;  // what the terminal shows
  bool hasDrawn = false;
  bool isAfterNewScreen = false;  // cleared or a window selected since the last write
};

static ConsoleState console;

void resetScreen() {
  for (auto& row : screen.cell)
    for (Cell& cell : row) cell = Cell{' ', defaultAttr};
  screen.window = Window{1, 1, screenColumns, screenRows};
  screen.cursorX = 1;
  screen.cursorY = 1;
  screen.attr = defaultAttr;
}

// Output -------------------------------------------------------------------

void flushConsole() {
  if (console.output == Output::plain) {
    flushPlain();
  } else if (console.output == Output::terminal) {
    if (hostMustRedraw()) console.hasDrawn = false;
    std::string frame = ansiFrame(console.hasDrawn ? &console.drawn : nullptr, screen, console.useColour);
    if (!frame.empty()) hostWriteOutput(frame);
    console.drawn = screen;
    console.hasDrawn = true;
  }
}

// Each write reaches plain output as it happens; a terminal gets the screen
// at the next flush point instead.
static void showWrite(std::string_view text, bool isLineEnd, int row, int column) {
  if (console.output != Output::plain) return;
  writePlain(PlainWrite{text, isLineEnd, row, column, console.isAfterNewScreen});
  console.isAfterNewScreen = false;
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

static void advanceRow() {
  if (screen.cursorY < screen.window.y2) {
    ++screen.cursorY;
  } else {
    scrollWindow();
  }
}

// A line feed is a line end in plain output; a wrap is not.
static void lineFeed() {
  showWrite({}, true, screen.cursorY, screen.cursorX);
  advanceRow();
}

void placeText(std::string_view characters) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    screen.cell[screen.cursorY - 1][screen.cursorX - 1] = Cell{std::uint8_t(characters[i]), screen.attr};
    // Wrap as soon as the last column is written, as the PC does: a line of
    // exactly the window's width leaves the cursor on the next row.
    if (++screen.cursorX > screen.window.x2) {
      showWrite(characters.substr(start, i + 1 - start), false, screen.cursorY, screen.window.x2 - int(i - start));
      start = i + 1;
      screen.cursorX = screen.window.x1;
      advanceRow();
    }
  }
  std::size_t left = characters.size() - start;
  if (left > 0) showWrite(characters.substr(start), false, screen.cursorY, screen.cursorX - int(left));
}

void moveToNextRow() {
  screen.cursorX = screen.window.x1;
  lineFeed();
}

// Writes without the strict checks; a BEL is a beep event in its place.
static void putText(std::string_view text) {
  std::size_t start = 0;  // of the text not yet in the transcript
  std::size_t run = 0;    // of the characters not yet placed
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t ch = std::uint8_t(text[i]);
    if (ch != 7 && ch != 8 && ch != 10 && ch != 13) continue;
    placeText(text.substr(run, i - run));
    run = i + 1;
    if (ch == 7) {
      noteText(text.substr(start, i - start), screen.attr);
      noteBeep();
      start = i + 1;
    } else if (ch == 8) {
      if (screen.cursorX > screen.window.x1) --screen.cursorX;
    } else if (ch == 10) {
      lineFeed();
    } else {
      screen.cursorX = screen.window.x1;
    }
  }
  placeText(text.substr(run));
  noteText(text.substr(start), screen.attr);
}

static void putLineEnd() {
  moveToNextRow();
  noteLineEnd();
}

void endByBreak() {
  putText("^C");
  putLineEnd();
  endProgram(255);
}

void checkBreak() {
  if (hostBreakRequested()) endByBreak();
}

void checkStrict() {
  if (isErrorPending()) checkPendingError();
  checkBreak();
}

void clearScreen() {
  const Window& w = screen.window;
  for (int row = w.y1; row <= w.y2; ++row)
    for (int column = w.x1; column <= w.x2; ++column) screen.cell[row - 1][column - 1] = Cell{' ', screen.attr};
  screen.cursorX = w.x1;
  screen.cursorY = w.y1;
  console.isAfterNewScreen = true;
  noteClear();
}

void selectWindow(int x1, int y1, int x2, int y2) {
  // Corners off the screen or crossed select nothing, as on the PC.
  if (x1 < 1 || y1 < 1 || x2 > screenColumns || y2 > screenRows || x1 > x2 || y1 > y2) return;
  screen.window = Window{x1, y1, x2, y2};
  screen.cursorX = x1;
  screen.cursorY = y1;
  console.isAfterNewScreen = true;
  noteWindow(screen.window);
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
  notePause(ms);
  if (!console.isFast && ms > 0) hostSleep(ms);
}

void noteExec(std::string_view program, std::string_view tail, std::string_view cwd, bool started) {
  noteCommand(program, tail, cwd, started);
  flushConsole();
}

// Start and end ------------------------------------------------------------

static void finishAtExit() {
  // A way out that did not pass through closeConsole still leaves the text
  // and the terminal as they should be.
  if (console.isClosed) return;
  console.isClosed = true;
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
  if (!transcriptPath.empty()) openTranscript(transcriptPath);
  startKeyboard();
  hostCatchSignals();
  std::atexit(finishAtExit);
}

void runtimeError(int code, std::string_view where) {
  if (console.isClosed) hostExit(code);
  std::string report = "Runtime error " + std::to_string(code) + " at " + std::string(where) + ".";
  if (console.output == Output::none) {
    hostWriteOutput(report + "\n");
  } else {
    if (screen.cursorX != screen.window.x1) putLineEnd();
    putText(report);
    putLineEnd();
  }
  noteError(code, where);
  endProgram(code);
}

void closeConsole(int code) {
  if (console.isClosed) return;
  console.isClosed = true;
  flushConsole();
  hostRestoreTerminal();
  if (!console.dumpPath.empty()) hostReplaceFile(console.dumpPath, screenDump(screen));
  noteExit(code);
}

void endProgram(int code) {
  closeConsole(code);
  hostExit(code);
}
