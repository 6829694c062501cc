// The keyboard and line input: key values from a terminal (decoded), a
// pipe or a file, one at a time, and lines echoed on the screen.
#include "console_parts.h"

#include <string>

#include "host.h"

// The keyboard's program-wide record.
struct Keyboard {
  int isTerminal = -1;  // asked at the first read; startConsole made it raw
  std::string keys;             // key values decoded but not yet read
  bool isScanCodeNext = false;  // readKey gave 0; the scan code follows
  bool afterCarriageReturn = false;
  KeyDecoder decoder = {};
};

static Keyboard keyboard;

// Reads more key values into keyboard.keys; false at the end of input.
static bool readMoreKeys() {
  if (keyboard.isTerminal < 0) keyboard.isTerminal = hostInputIsTerminal();
  while (keyboard.keys.empty()) {
    int timeout = keyboard.isTerminal && keyboard.decoder.count > 0 ? 50 : -1;
    int byte = hostReadInput(timeout);
    if (byte == -3) {
      checkBreak();
      flushConsole();  // after Ctrl-Z and fg or a resize, drawn anew at once
      continue;
    }
    if (byte == -2) {
      flushTerminalEscape(keyboard.decoder, keyboard.keys);
      continue;
    }
    if (byte == -1) {
      if (keyboard.isTerminal) flushTerminalEscape(keyboard.decoder, keyboard.keys);
      return !keyboard.keys.empty();
    }
    if (byte == 3) endByBreak();
    if (keyboard.isTerminal) {
      decodeTerminalByte(keyboard.decoder, std::uint8_t(byte), keyboard.keys);
      continue;
    }
    // Bytes from a pipe or a file: LF is Enter and CR LF one Enter; 0 and
    // the byte after it are one extended key.
    bool afterCarriageReturn = keyboard.afterCarriageReturn;
    keyboard.afterCarriageReturn = byte == 13;
    if (byte == 10 && afterCarriageReturn) continue;
    if (byte == 10 || byte == 13) {
      keyboard.keys += char(13);
    } else if (byte == 0) {
      keyboard.keys += char(0);
      int scanCode;
      do scanCode = hostReadInput(-1);
      while (scanCode == -3 && (checkBreak(), true));
      if (scanCode >= 0) keyboard.keys += char(scanCode);
    } else {
      keyboard.keys += char(byte);
    }
  }
  return true;
}

// The next key value; the end of input ends the program unless it counts as
// Enter.
static int nextKey(bool endOfInputIsKey) {
  if (keyboard.keys.empty() && !readMoreKeys()) {
    if (endOfInputIsKey) return 13;
    endByBreak("broken off: the input ended where a key was awaited");
  }
  int key = std::uint8_t(keyboard.keys[0]);
  keyboard.keys.erase(0, 1);
  return key;
}

int readKey(bool endOfInputIsKey) {
  checkBreak();
  flushConsole();
  int key = nextKey(endOfInputIsKey);
  keyboard.isScanCodeNext = key == 0 && !keyboard.isScanCodeNext;
  noteKey(key);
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
  if (keyboard.isScanCodeNext && !keyboard.keys.empty()) keyboard.keys.erase(0, 1);
  keyboard.isScanCodeNext = false;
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
      char echo = char(key);
      placeText(std::string_view(&echo, 1));
    }
  }
  moveToNextRow();
  noteLine(view(line));
}
