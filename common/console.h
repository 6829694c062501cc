// The console: an 80 x 25 PC colour text screen kept in memory and drawn on
// the real output, the keyboard, pauses and the one way out of a program.
//
// The model does no I/O. Console procedures change `screen`; at every pause,
// key read, child start and at the end the console brings the terminal up to
// date (ANSI frames, written through the host seam), or, when standard output
// is not a terminal, the characters go out in order as plain text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos_error.h"
#include "dos_string.h"

struct Cell {
  std::uint8_t ch;    // CP437
  std::uint8_t attr;  // blink bit 7, background bits 4-6, foreground bits 0-3
};

struct Window {
  int x1, y1, x2, y2;  // 1-based corners, inclusive
};

struct Screen {
  Cell cell[25][80];
  Window window;
  int cursorX, cursorY;  // absolute, 1-based
  std::uint8_t attr;     // the colours in force
};

constexpr int screenColumns = 80;
constexpr int screenRows = 25;
constexpr int lineInputLimit = 126;
constexpr std::uint8_t defaultAttr = 0x07;  // light grey on black

// The program's screen.
extern Screen screen;

// Sets up the console once at start: terminal or plain output, NO_COLOR,
// KESTREL_FAST, KESTREL_SCREEN_DUMP, KESTREL_TRANSCRIPT, raw keyboard, and the
// handlers for Ctrl-C and termination signals. The normal colours are the
// attribute under the cursor, without its blink bit.
void startConsole();

// Clears the current window in the colours in force; the cursor goes to its
// top-left corner. (The programs clear only while the whole screen is the
// window.)
void clearScreen();

// Selects a window and puts the cursor at its top-left corner; clears nothing.
void selectWindow(int x1, int y1, int x2, int y2);

// A value of 16 or more is its low four bits and blinking; the background is
// left as it is.
void setForeground(int colour);
// The low three bits; the foreground and blink are left as they are.
void setBackground(int colour);
// Foreground and background back to the normal colours together.
void restoreNormalColours();

// Writes `text` at the cursor in the colours in force, wrapping at the
// window's right edge and scrolling the window at its bottom. BEL beeps and
// takes no position; CR, LF and backspace move the cursor as on a PC.
// A screen write is strict: with a file error pending it is skipped and the
// program ends with the run-time error report. Ctrl-C pending ends it with 255.
void writeText(std::string_view text);
template <int Cap>
void writeText(const CountedString<Cap>& text) {
  writeText(view(text));
}
// Writes `n` in decimal, without leading spaces.
void writeNumber(long long n);
// Moves the cursor to the left edge of the next row of the window, scrolling
// at its bottom.
void writeLineEnd();

// Waits `ms` milliseconds (not under KESTREL_FAST); the terminal is brought up
// to date first.
void pause(int ms);

// One key, not echoed: a character code, or 0 and then the scan code at the
// next call. End of input ends the program as Ctrl-Break does, unless
// `endOfInputIsKey`, when it returns 13.
int readKey(bool endOfInputIsKey = false);

// One line of at most 126 characters, echoed in the colours in force, with
// Backspace; Enter ends it and moves the cursor to the next row. A scan code
// still waiting from readKey is thrown away first.
void readLine(Str255& line);

// Brings the terminal up to date, or writes the plain text still held back;
// called before a child program starts so its output follows ours.
void flushConsole();

// Opens the transcript that KESTREL_TRANSCRIPT names, for a program that
// records commands without starting the console (kestrel --check); the
// console's own start does the same.
void startTranscript();
// Records a command handed to the interpreter (for the transcript) and brings
// the terminal up to date before the child runs.
void noteExec(std::string_view program, std::string_view tail, std::string_view cwd,
              bool started);

// The console's runtimeError (declared in dos_error.h) shows "Runtime error
// N at WHERE." on a line of its own, then ends the program as endProgram(N).

// Closes the console: brings the terminal up to date, restores its modes,
// writes the screen dump and the exit event with `code`. Nothing is drawn
// after it; standard error may still be written before the process ends.
// A second call does nothing.
void closeConsole(int code);

// Text for standard error, written by closeConsole once the terminal is
// restored, on every way out (nullptr or "" writes nothing): a program's own
// closing report, such as the runner's list of commands that failed. The
// text is read as it stands then, so the program keeps it up to date in
// place; it must live until the end.
void setClosingReport(const std::string* text);
// Why the program ends short of its work, for standard error: the one line
// "PROGRAM: WORDS" that closeConsole writes after the closing report. The
// console sets it itself for a run-time error (the file in full, as the
// file layer names it) and a break; a program sets it before endProgram for
// a way out of its own.
void setEndReason(std::string_view words);

// The one way out: closes the console and ends the process with `code`.
[[noreturn]] void endProgram(int code);

// A blank screen in the normal colours, the whole screen as the window and
// the cursor at (1,1); startConsole begins with it, tests reset with it.
void resetScreen();

// Pure helpers, used by the console's own files and by tests.

// The bytes that turn a terminal showing `before` into one showing `after`;
// a null `before` means the terminal's content is unknown. Without `isUtf8`
// every character goes out as one ASCII stand-in (cp437ToAscii).
std::string ansiFrame(const Screen* before, const Screen& after, bool useColour, bool isUtf8 = true);
// The bytes that clear a terminal `columns` wide and show `notice` (ASCII)
// alone on its first row, cut to that width.
std::string ansiNotice(std::string_view notice, int columns);
// The KESTREL_SCREEN_DUMP text of `s`.
std::string screenDump(const Screen& s);

// One write as plain output sees it: characters placed one after another on
// one row (a wrap starts the next write), or a line end.
struct PlainWrite {
  std::string_view text;  // CP437, without BEL, BS, CR or LF; empty at a line end
  bool isLineEnd;
  int row, column;        // the first character's cell, or the cursor at a line end
  bool isAfterNewScreen;  // the screen was cleared or a window selected since the last write
};
// Where plain output stands between writes: one line per screen row.
struct PlainLine {
  bool isOpen = false;         // text went out since the last newline
  int endRow = 0, endColumn = 0;  // the cell just after that text
  int blanks = 0;              // its trailing blanks, held back until text follows them
};
// The bytes of one write on plain output, as UTF-8: a newline at a line end
// and before a text that does not continue the last text on the same row,
// and the blanks at the end of a line left out.
std::string plainText(PlainLine& line, const PlainWrite& write);
// The bytes that end the output: a newline when a line is open.
std::string plainEnd(PlainLine& line);
// CP437 byte to UTF-8 and back (0 if the character has no CP437 form).
std::string cp437ToUtf8(std::string_view text);
std::uint8_t unicodeToCp437(char32_t c);
// The printable ASCII character a terminal without UTF-8 shows for a CP437
// code: the code itself below 127, else its look-alike (a line of the box
// drawing as '-', '|' or '+', a block as '#', a letter without its accent).
char cp437ToAscii(std::uint8_t ch);

// Turns terminal bytes into PC key values. Feed bytes one at a time; each
// call appends the key values that are complete to `keys`. `flushEscape`
// says that no further byte followed a lone Esc within 50 ms.
struct KeyDecoder {
  std::uint8_t pending[16];
  int count;
};
void decodeTerminalByte(KeyDecoder& decoder, std::uint8_t byte, std::string& keys);
void flushTerminalEscape(KeyDecoder& decoder, std::string& keys);
