// What the console's own files share, behind console.h: the model's writes,
// the strict points, plain output and the transcript. Nothing outside
// console*.cc includes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"

// The files depend one way: the keyboard on the rest, console.cc on the
// model, the model on plain output and the transcript, and those on nothing
// of the console's but the pure helpers.

// The model (console_screen.cc).

// The normal colours are the attribute under the cursor, without its blink
// bit; they become the colours in force.
void takeNormalColours();
// Places printable CP437 characters (no BEL, BS, CR or LF) at the cursor,
// wrapping at the window's right edge and scrolling at its bottom.
void placeText(std::string_view characters);
// Writes text without the strict checks; a BEL is a beep event in its place.
void putText(std::string_view text);
// Moves the cursor to the left edge of the next row, as Enter does.
void moveToNextRow();
// The same as a line end of the program's own (in the transcript too).
void putLineEnd();

// Takes the count of beeps since the last call.
int takeBeeps();

// The strict points (console.cc).

// Before a screen write or a line read: a pending file error or Ctrl-C ends
// the program.
void checkStrict();
// Ends the program with 255 if Ctrl-C (or a termination signal) is pending.
void checkBreak();
// Shows "^C" on a line of its own and ends the program with 255; `why` is
// the reason said on standard error.
[[noreturn]] void endByBreak(std::string_view why = "broken off by Ctrl-C, SIGTERM or SIGHUP");
// One line on standard error when a test setting names a link, which is
// never written through, or a FIFO or socket, which is never written to;
// nothing for other failures.
void reportSettingRefused(const char* setting, const std::string& hostPath);

// Plain output (console_plain.cc), once started because standard output is
// not a terminal: the text of each write, held back and written at the
// flush points.
void startPlain();
void writePlain(const PlainWrite& write);
void flushPlain();
// Ends the last line and writes what is held back: the output's end.
void endPlain();

// The transcript (console_transcript.cc), one JSON event per line; each
// procedure does nothing unless KESTREL_TRANSCRIPT named a file that opened.
void openTranscript(const std::string& hostPath);
void noteText(std::string_view text, std::uint8_t attr);
void noteBeep();
void noteLineEnd();
void noteClear();
void noteWindow(const Window& window);
void notePause(int ms);
void noteKey(int code);
void noteLine(std::string_view line);
void noteCommand(std::string_view program, std::string_view tail, std::string_view cwd, bool started);
void noteError(int code, std::string_view where);
void noteExit(int code);
