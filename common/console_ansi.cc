// The pure side of drawing: CP437 as Unicode, the screen dump and the ANSI
// frames that bring a terminal from one screen to the next.
#include "console.h"

#include <string>

// The Unicode form of every CP437 code as a PC's screen shows it: the codes
// below 32 and 127 are glyphs there, not controls. Code 0 shows as a blank.
static const char16_t cp437Unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

static void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

static void appendGlyph(std::string& out, std::uint8_t ch) {
  appendUtf8(out, cp437Unicode[ch]);
}

// One ASCII look-alike per CP437 code, sixteen to a line: a terminal whose
// character set is not UTF-8 would show each UTF-8 byte as a character of
// its own and push the rest of the row out of place.
static const char cp437AsciiStandIns[257] =
    " oo******oo*****"  // 00-0F: the glyphs a PC shows for the control codes
    "><|!PS-|^v><L-^v"
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"  // 7F: the house
    "CueaaaaceeeiiiAA"  // 80-AF: letters with accents, currency, fractions
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    "###|++++++|+++++"  // B0-DF: shades, the box drawing, blocks
    "++++-++++++++=++"
    "+++++++++++#####"
    "asGpSsutFOOd8fen"  // E0-FF: Greek letters, mathematics
    "=+><()/~o..vn2# ";

char cp437ToAscii(std::uint8_t ch) { return cp437AsciiStandIns[ch]; }

std::string cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) appendGlyph(out, std::uint8_t(c));
  return out;
}

std::uint8_t unicodeToCp437(char32_t c) {
  if (c >= 1 && c < 0x7F) return std::uint8_t(c);
  if (c == 0 || c > 0xFFFF) return 0;
  for (int code = 1; code < 256; ++code)
    if (code != ' ' && cp437Unicode[code] == c) return std::uint8_t(code);
  // Look-alikes a keyboard or a paste may give for a PC character.
  if (c == 0x03B2) return 0xE1;  // Greek beta for the German sharp s
  if (c == 0x03BC) return 0xE6;  // Greek mu for the micro sign
  return 0;
}

static void appendHex(std::string& out, std::uint8_t byte) {
  static const char digits[] = "0123456789ABCDEF";
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

std::string screenDump(const Screen& s) {
  std::string out;
  for (int row = 0; row < screenRows; ++row) {
    for (int column = 0; column < screenColumns; ++column) appendGlyph(out, s.cell[row][column].ch);
    out += '\n';
  }
  out += "--\n";
  for (int row = 0; row < screenRows; ++row) {
    for (int column = 0; column < screenColumns; ++column) appendHex(out, s.cell[row][column].attr);
    out += '\n';
  }
  out += "cursor " + std::to_string(s.cursorX) + " " + std::to_string(s.cursorY) + "\n";
  return out;
}

// The PC palette orders its colours blue-green-red, ANSI red-green-blue.
static const int ansiColourOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

static void appendAttribute(std::string& out, std::uint8_t attr, bool useColour) {
  out += "\x1b[0";
  if (useColour) {
    int foreground = attr & 15;
    int background = (attr >> 4) & 7;
    out += ';';
    out += std::to_string((foreground < 8 ? 30 : 90) + ansiColourOf[foreground & 7]);
    out += ';';
    out += std::to_string(40 + ansiColourOf[background]);
  }
  if (attr & 0x80) out += ";5";
  out += 'm';
}

static void appendMove(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

static bool sameCell(const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }

std::string ansiFrame(const Screen* before, const Screen& after, bool useColour, bool isUtf8) {
  if (before != nullptr) {
    bool isSame = before->cursorX == after.cursorX && before->cursorY == after.cursorY;
    for (int row = 0; isSame && row < screenRows; ++row)
      for (int column = 0; isSame && column < screenColumns; ++column)
        isSame = sameCell(before->cell[row][column], after.cell[row][column]);
    if (isSame) return "";
  }
  // Cursor hidden while drawing; automatic margins off so that the last
  // column of the last row never scrolls the terminal. Both come back at the
  // end of the frame, so a child program writes to a normal terminal.
  std::string out = "\x1b[?25l\x1b[?7l";
  if (before == nullptr) out += "\x1b[0m\x1b[H\x1b[2J";
  int drawnAttr = -1;
  for (int row = 0; row < screenRows; ++row) {
    int first = 0, last = screenColumns - 1;
    if (before != nullptr) {
      while (first < screenColumns && sameCell(before->cell[row][first], after.cell[row][first])) ++first;
      if (first == screenColumns) continue;
      while (sameCell(before->cell[row][last], after.cell[row][last])) --last;
    }
    appendMove(out, first + 1, row + 1);
    for (int column = first; column <= last; ++column) {
      const Cell& cell = after.cell[row][column];
      if (cell.attr != drawnAttr) {
        appendAttribute(out, cell.attr, useColour);
        drawnAttr = cell.attr;
      }
      if (isUtf8) {
        appendGlyph(out, cell.ch);
      } else {
        out += cp437ToAscii(cell.ch);
      }
    }
  }
  if (drawnAttr != -1) out += "\x1b[0m";
  appendMove(out, after.cursorX, after.cursorY);
  out += "\x1b[?7h\x1b[?25h";
  return out;
}

std::string ansiNotice(std::string_view notice, int columns) {
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  out += notice.substr(0, std::size_t(columns > 0 ? columns : 0));
  return out;
}
