// The terminal key decoder: bytes as a terminal sends them, the PC key
// values the programs get.
#include "console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `keys` is a std::string because extended keys begin with a NUL, which would end a C string.
// `bytes` can be a plain pointer, since no case sends a NUL.
struct KeyCase {
  const char* bytes;
  bool pauseAfter;  // no further byte within 50 ms after the bytes
  std::string keys;
  const char* name;
};

// An extended key is two characters, a NUL and then the scan code: F1 is ext(59), the bytes 0 and
// 59.
std::string ext(int scanCode) { return std::string(1, '\0') + char(scanCode); }

// Several cases differ only in the pause. ESC alone gives nothing while more bytes may come, and
// Esc after the wait; ESC O starts an SS3 sequence, but is Alt-O if nothing follows. Unknown
// sequences must vanish whole, so some cases end in a plain letter that has to come through alone.
// Where a hex digit follows \x1b, the literal is split, because the escape would otherwise take in
// that digit: "\x1b" "a" is two bytes.
const KeyCase keyCases[] = {
    {"a", false, "a", "printable ASCII"},
    {"~ Z", false, "~ Z", "printable ASCII"},
    {"\r", false, "\r", "Enter as CR"},
    {"\n", false, "\r", "Enter as LF"},
    {"\x7f", false, "\b", "Backspace as DEL"},
    {"\b", false, "\b", "Backspace as BS"},
    {"\t", false, "\t", "Tab"},
    {"\x1b", true, "\x1b", "lone Esc after the wait"},
    {"\x1b", false, "", "Esc still waiting for a sequence"},
    {"\x1b\x1b", true, "\x1b\x1b", "two Esc presses"},
    {"\x1bOP", false, ext(59), "F1 (SS3)"},
    {"\x1bOS", false, ext(62), "F4 (SS3)"},
    {"\x1b[11~", false, ext(59), "F1 (CSI)"},
    {"\x1b[14~", false, ext(62), "F4 (CSI)"},
    {"\x1b[15~", false, ext(63), "F5"},
    {"\x1b[17~", false, ext(64), "F6"},
    {"\x1b[18~", false, ext(65), "F7"},
    {"\x1b[19~", false, ext(66), "F8"},
    {"\x1b[20~", false, ext(67), "F9"},
    {"\x1b[21~", false, ext(68), "F10"},
    {"\x1b[[A", false, ext(59), "F1 (Linux console)"},
    {"\x1b[[E", false, ext(63), "F5 (Linux console)"},
    {"\x1b[A", false, ext(72), "Up"},
    {"\x1b[B", false, ext(80), "Down"},
    {"\x1b[D", false, ext(75), "Left"},
    {"\x1b[C", false, ext(77), "Right"},
    {"\x1bOA", false, ext(72), "Up (application mode)"},
    {"\x1bOD", false, ext(75), "Left (application mode)"},
    {"\x1b[H", false, ext(71), "Home"},
    {"\x1b[1~", false, ext(71), "Home (1~)"},
    {"\x1b[7~", false, ext(71), "Home (7~)"},
    {"\x1bOH", false, ext(71), "Home (SS3)"},
    {"\x1b[F", false, ext(79), "End"},
    {"\x1b[4~", false, ext(79), "End (4~)"},
    {"\x1b[8~", false, ext(79), "End (8~)"},
    {"\x1bOF", false, ext(79), "End (SS3)"},
    {"\x1b[5~", false, ext(73), "PgUp"},
    {"\x1b[6~", false, ext(81), "PgDn"},
    {"\x1b[2~", false, ext(82), "Ins"},
    {"\x1b[3~", false, ext(83), "Del"},
    {"\x1bq", false, ext(16), "Alt-Q"},
    {"\x1bP", false, ext(25), "Alt-P (upper case)"},
    {"\x1b" "a", false, ext(30), "Alt-A"},
    {"\x1bl", false, ext(38), "Alt-L"},
    {"\x1bz", false, ext(44), "Alt-Z"},
    {"\x1bn", false, ext(49), "Alt-N"},
    {"\x1bm", false, ext(50), "Alt-M"},
    {"\x1bO", true, ext(24), "Alt-O, no sequence after it"},
    {"\x1b[1;5A", false, "", "Ctrl-Up: unknown, dropped whole"},
    {"\x1b[200~x", false, "x", "unknown number: dropped whole"},
    {"\x1b[99;99;99;99;99;99;99Zx", false, "x", "overlong sequence dropped whole"},
    {"\x1bOXy", false, "y", "unknown SS3 dropped whole"},
    {"\x1b" "1", false, "", "Alt with a digit is no PC key"},
    {"\x1b[Ax\x1b[B", false, ext(72) + "x" + ext(80), "keys in a row"},
    {"\xc3\xa9", false, "\x82", "UTF-8 e acute as CP437 130"},
    {"\xe2\x94\x8c", false, "\xda", "UTF-8 box corner as CP437 218"},
    {"\xc2\xa3!", false, "\x9c!", "UTF-8 pound sign, then ASCII"},
    {"\xe4\xb8\xadk", false, "k", "a character without a PC form is ignored"},
    {"\xf0\x9f\x98\x80k", false, "k", "four-byte UTF-8 without a PC form"},
    {"\xc3k", false, "k", "broken UTF-8 is dropped"},
    {"\x80\xffk", false, "k", "stray bytes are dropped"},
    {"\xc3\xa9", false, "\x82", "UTF-8 e acute"},
};

TEST(ConsoleKeys, TerminalBytesBecomePcKeyValues) {
  for (const KeyCase& c : keyCases) {
    // Each case gets a fresh, zeroed decoder, so a sequence left unfinished by one case, such as
    // the ESC without a pause, cannot change the next.
    KeyDecoder decoder = {};
    std::string keys;
    for (const char* p = c.bytes; *p; ++p) decodeTerminalByte(decoder, std::uint8_t(*p), keys);
    // Stands for the 50 ms running out, so the test needs no real waiting. Without this call a
    // lone ESC stays pending in the decoder and `keys` remains empty.
    if (c.pauseAfter) flushTerminalEscape(decoder, keys);
    EXPECT_EQ(c.keys, keys) << c.name;
  }
}

// The unfinished sequence lives in the decoder between calls, so it does not matter how a
// terminal's bytes are divided among reads. `keys` is only added to and never cleared, which is
// why the last expectation still begins with the PgDn of the first half.
TEST(ConsoleKeys, ASequenceSplitAcrossReadsStillDecodes) {
  KeyDecoder decoder = {};
  std::string keys;
  decodeTerminalByte(decoder, 0x1b, keys);
  decodeTerminalByte(decoder, '[', keys);
  // A prefix must give nothing yet: an Esc reported here would reach the program ahead of the real
  // key.
  EXPECT_EQ("", keys);
  decodeTerminalByte(decoder, '6', keys);
  decodeTerminalByte(decoder, '~', keys);
  EXPECT_EQ(ext(81), keys);
  // After a timed-out partial sequence, the decoder starts clean.
  decodeTerminalByte(decoder, 0x1b, keys);
  decodeTerminalByte(decoder, '[', keys);
  // Unlike ESC O, which becomes Alt-O, an ESC [ cut short by the wait gives no key at all. The b
  // after it must then be a plain letter, neither the end of the old sequence nor Alt-B.
  flushTerminalEscape(decoder, keys);
  decodeTerminalByte(decoder, 'b', keys);
  EXPECT_EQ(ext(81) + "b", keys);
}

}  // namespace
