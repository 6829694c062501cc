// The terminal key decoder fed any bytes, with the 50 ms "nothing followed
// the Esc" moments anywhere: it never reads or writes outside its record,
// and what it gives is always a stream of PC key values: a character code
// other than 0, or 0 and then a scan code of a key the decoder knows. After
// a final flush nothing is held back.
//
// The first eight bytes say after which of the next 64 bytes (and so on,
// over and over) a flush comes; the rest are the terminal's bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "console.h"
#include "fuzz_support.h"

namespace {

bool isKnownScanCode(std::uint8_t code) {
  return (code >= 16 && code <= 25) ||  // Alt-Q to Alt-P
         (code >= 30 && code <= 38) ||  // Alt-A to Alt-L
         (code >= 44 && code <= 50) ||  // Alt-Z to Alt-M
         (code >= 59 && code <= 68) ||  // F1 to F10
         code == 71 || code == 72 || code == 73 || code == 75 || code == 77 || code == 79 ||
         code == 80 || code == 81 || code == 82 || code == 83;
}

// Checks the key values from `from` on and returns where a check should
// resume (an extended key cut in two by the end of `keys` is not allowed:
// the decoder appends both halves at once).
void checkKeys(const std::string& keys, std::size_t from) {
  for (std::size_t i = from; i < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    fuzz::check(i + 1 < keys.size(), "an extended key comes whole");
    fuzz::check(isKnownScanCode(std::uint8_t(keys[i + 1])), "a scan code is one of a PC key");
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t flushes = 0;
  std::size_t maskSize = size < 8 ? size : 8;
  std::memcpy(&flushes, data, maskSize);
  KeyDecoder decoder = {};
  std::string keys;
  for (std::size_t i = maskSize; i < size; ++i) {
    std::size_t before = keys.size();
    std::uint8_t byte = data[i];
    bool wasIdle = decoder.count == 0;
    decodeTerminalByte(decoder, byte, keys);
    fuzz::check(decoder.count >= 0 && decoder.count <= int(sizeof decoder.pending),
                "the decoder holds at most its buffer");
    fuzz::check(keys.size() - before <= 2, "one byte completes at most one key");
    // A plain ASCII character typed on its own is that key.
    if (wasIdle && byte >= 32 && byte < 127)
      fuzz::check(keys.size() == before + 1 && std::uint8_t(keys.back()) == byte,
                  "a printable character is its own key");
    if ((flushes >> ((i - maskSize) % 64)) & 1) {
      flushTerminalEscape(decoder, keys);
      fuzz::check(decoder.count == 0, "a flush holds nothing back");
    }
    checkKeys(keys, before);
  }
  std::size_t before = keys.size();
  flushTerminalEscape(decoder, keys);
  fuzz::check(decoder.count == 0, "a flush holds nothing back");
  checkKeys(keys, before);
  return 0;
}
