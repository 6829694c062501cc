// Terminal key bytes to PC key values: UTF-8 to CP437, and the escape
// sequences of function, cursor and editing keys and of Alt+letter to 0 and
// the PC scan code.
#include "console.h"

constexpr std::uint8_t escape = 27;
constexpr int pendingLimit = int(sizeof(KeyDecoder::pending));

static void emitExtended(std::string& keys, int scanCode) {
  keys += char(0);
  keys += char(scanCode);
}

// The PC scan code of Alt with a letter, 0 for no letter.
static int altScanCode(std::uint8_t byte) {
  static const char rows[] = "QWERTYUIOP";   // scan codes 16 to 25
  static const char middle[] = "ASDFGHJKL";  // 30 to 38
  static const char bottom[] = "ZXCVBNM";    // 44 to 50
  if (byte >= 'a' && byte <= 'z') byte = std::uint8_t(byte - 'a' + 'A');
  for (int i = 0; rows[i]; ++i)
    if (rows[i] == byte) return 16 + i;
  for (int i = 0; middle[i]; ++i)
    if (middle[i] == byte) return 30 + i;
  for (int i = 0; bottom[i]; ++i)
    if (bottom[i] == byte) return 44 + i;
  return 0;
}

// The scan code for the letter ending ESC [ or ESC O: cursor keys, Home,
// End and (after ESC O) F1 to F4.
static int letterKey(std::uint8_t letter, bool isSs3) {
  switch (letter) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
    default: break;
  }
  if (isSs3 && letter >= 'P' && letter <= 'S') return 59 + (letter - 'P');
  return 0;
}

// The scan code for ESC [ n ~.
static int tildeKey(int n) {
  switch (n) {
    case 1: case 7: return 71;     // Home
    case 4: case 8: return 79;     // End
    case 2: return 82;             // Ins
    case 3: return 83;             // Del
    case 5: return 73;             // PgUp
    case 6: return 81;             // PgDn
    case 11: case 12: case 13: case 14: case 15: return 59 + (n - 11);  // F1-F5
    case 17: case 18: case 19: case 20: case 21: return 64 + (n - 17);  // F6-F10
    default: return 0;
  }
}

// A complete CSI sequence (ESC [ ... final) to its key, 0 when unknown.
static int csiKey(const KeyDecoder& d) {
  // The Linux console's F1 to F5: ESC [ [ A to E.
  if (d.count == 4 && d.pending[2] == '[') {
    std::uint8_t letter = d.pending[3];
    return letter >= 'A' && letter <= 'E' ? 59 + (letter - 'A') : 0;
  }
  if (d.count > pendingLimit - 1) return 0;  // overlong: dropped
  std::uint8_t final = d.pending[d.count - 1];
  int n = 0;
  bool hasNumber = false;
  for (int i = 2; i < d.count - 1; ++i) {
    std::uint8_t b = d.pending[i];
    if (b < '0' || b > '9') return 0;  // parameters with modifiers are not PC keys
    n = n * 10 + (b - '0');
    hasNumber = true;
    if (n > 999) return 0;
  }
  if (final == '~') return hasNumber ? tildeKey(n) : 0;
  return hasNumber ? 0 : letterKey(final, false);
}

static int utf8Length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

static void emitUtf8(KeyDecoder& d, std::string& keys) {
  char32_t c = d.pending[0] & (d.count == 2 ? 0x1F : d.count == 3 ? 0x0F : 0x07);
  for (int i = 1; i < d.count; ++i) c = (c << 6) | (d.pending[i] & 0x3F);
  std::uint8_t code = unicodeToCp437(c);
  // Only characters beyond ASCII come this way; a character without a PC
  // form is not a key the programs could have been given.
  if (code >= 0x80) keys += char(code);
  d.count = 0;
}

static void decodeFresh(KeyDecoder& d, std::uint8_t byte, std::string& keys) {
  if (byte == escape) {
    d.pending[0] = byte;
    d.count = 1;
  } else if (byte == '\r' || byte == '\n') {
    keys += char(13);
  } else if (byte == 127 || byte == 8) {
    keys += char(8);
  } else if (byte == 0) {
    // Ctrl-Space: on its own it would look like the first half of an
    // extended key.
  } else if (byte < 0x80) {
    keys += char(byte);
  } else if (utf8Length(byte) != 0) {
    d.pending[0] = byte;
    d.count = 1;
  }
}

void decodeTerminalByte(KeyDecoder& d, std::uint8_t byte, std::string& keys) {
  if (d.count == 0) {
    decodeFresh(d, byte, keys);
    return;
  }
  if (d.pending[0] != escape) {
    if ((byte & 0xC0) != 0x80) {  // a broken sequence: dropped, the byte starts afresh
      d.count = 0;
      decodeFresh(d, byte, keys);
      return;
    }
    d.pending[d.count++] = byte;
    if (d.count == utf8Length(d.pending[0])) emitUtf8(d, keys);
    return;
  }
  if (d.count == 1) {
    if (byte == '[' || byte == 'O') {
      d.pending[d.count++] = byte;
    } else if (byte == escape) {
      keys += char(escape);  // the first Esc was a key of its own
    } else {
      int scanCode = altScanCode(byte);
      if (scanCode != 0) emitExtended(keys, scanCode);
      d.count = 0;  // Alt with anything else is no PC key
    }
    return;
  }
  if (d.pending[1] == 'O') {
    int scanCode = letterKey(byte, true);
    if (scanCode != 0) emitExtended(keys, scanCode);
    d.count = 0;
    return;
  }
  // ESC [: parameter and intermediate bytes until a final byte 0x40-0x7E.
  bool isLinuxFunctionKey = d.count == 2 && byte == '[';
  if (d.count < pendingLimit) d.pending[d.count] = byte;
  if (d.count < pendingLimit) ++d.count;
  if (isLinuxFunctionKey || byte < 0x40 || byte > 0x7E) {
    if (byte < 0x20 || byte > 0x7E) d.count = 0;  // not a sequence after all
    return;
  }
  int scanCode = csiKey(d);
  if (scanCode != 0) emitExtended(keys, scanCode);
  d.count = 0;
}

void flushTerminalEscape(KeyDecoder& d, std::string& keys) {
  if (d.count == 1 && d.pending[0] == escape) {
    keys += char(escape);
  } else if (d.count == 2 && d.pending[0] == escape && d.pending[1] == 'O') {
    emitExtended(keys, altScanCode('O'));  // Alt-O, which no sequence followed
  }
  d.count = 0;
}
