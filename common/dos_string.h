// Counted strings: the one string type of both programs. A string owns its
// bytes, knows its capacity and never allocates; whatever does not fit is cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

template <int Cap>
struct CountedString {
  static_assert(Cap >= 1 && Cap <= 255);
  std::uint8_t length = 0;
  char chars[Cap] = {};
};

using Str255 = CountedString<255>;

// The bytes of `s`, valid while `s` lives and is not changed.
template <int Cap>
std::string_view view(const CountedString<Cap>& s) {
  return std::string_view(s.chars, s.length);
}

// Replaces `s` with `text`, cut to the capacity.
template <int Cap>
void assign(CountedString<Cap>& s, std::string_view text) {
  std::size_t n = text.size() < std::size_t(Cap) ? text.size() : std::size_t(Cap);
  for (std::size_t i = 0; i < n; ++i) s.chars[i] = text[i];
  s.length = std::uint8_t(n);
}

// Appends `text` to `s`, cut to the capacity.
template <int Cap>
void append(CountedString<Cap>& s, std::string_view text) {
  std::size_t room = std::size_t(Cap) - s.length;
  std::size_t n = text.size() < room ? text.size() : room;
  for (std::size_t i = 0; i < n; ++i) s.chars[s.length + i] = text[i];
  s.length = std::uint8_t(s.length + n);
}

template <int Cap>
void append(CountedString<Cap>& s, char c) {
  append(s, std::string_view(&c, 1));
}

template <int Cap, int OtherCap>
void append(CountedString<Cap>& s, const CountedString<OtherCap>& text) {
  append(s, view(text));
}

// Appends `n` in decimal, without leading spaces or zeros.
template <int Cap>
void appendNumber(CountedString<Cap>& s, long long n) {
  char digits[24];
  int count = 0;
  unsigned long long u = n < 0 ? 0ull - (unsigned long long)n : (unsigned long long)n;
  do {
    digits[count++] = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) append(s, '-');
  while (count > 0) append(s, digits[--count]);
}

// The concatenation of `parts`, cut at the capacity as each part is added.
// Parts may be counted strings, string views or C strings.
template <int Cap = 255, typename... Parts>
CountedString<Cap> concat(const Parts&... parts) {
  CountedString<Cap> s;
  (append(s, parts), ...);
  return s;
}

// Changes a to z into A to Z and nothing else.
template <int Cap>
void upperCase(CountedString<Cap>& s) {
  for (int i = 0; i < s.length; ++i)
    if (s.chars[i] >= 'a' && s.chars[i] <= 'z') s.chars[i] = char(s.chars[i] - 'a' + 'A');
}

// Same length and same bytes; case matters.
template <int Cap>
bool equals(const CountedString<Cap>& s, std::string_view text) {
  return view(s) == text;
}

// ASCII case, the only case DOS names know: a to z and A to Z, nothing else.
inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `text` with A to Z changed into a to z.
inline std::string lowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = lowerAscii(c);
  return s;
}

// True when a and b are equal without regard to the case of a to z.
inline bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

// `text` fit for a terminal and a log: a control byte is shown as ^ and the
// key typed with Ctrl for it (ESC as ^[, NUL as ^@), DEL as ^?, every other
// byte as it is. A name from a file or an archive can then neither move the
// cursor, set a window title nor hide what follows it.
inline void appendCaretShown(std::string& into, std::string_view text) {
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      into += '^';
      into += char(b == 0x7F ? '?' : b + '@');
    } else {
      into += c;
    }
  }
}

inline std::string caretShown(std::string_view text) {
  std::string shown;
  appendCaretShown(shown, text);
  return shown;
}

// A host path and a name in it: "/" + name at the root, never a doubled slash.
inline std::string joinHost(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}
