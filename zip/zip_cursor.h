// The reader's access to an archive's bytes: a cursor that takes a record's
// fields one after another, and a window through which the archive is read
// a block at a time. Also the words a damage report is made of. Shared by
// the reader's files only (zip_read.h is what others see).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zip_read.h"

// Bytes in memory taken field by field, little-endian. A field that does not
// fit in what is left reads as 0, takes nothing and marks the cursor short,
// so a record is decoded straight through and looked at once at its end.
struct Cursor {
  const std::uint8_t* at = nullptr;
  std::size_t left = 0;
  bool isShort = false;
};

inline bool fits(Cursor& c, std::size_t n) {
  if (c.isShort || n > c.left) {
    c.isShort = true;
    return false;
  }
  return true;
}

inline std::uint64_t takeLittleEndian(Cursor& c, std::size_t n) {
  if (!fits(c, n)) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = n; i-- > 0;) value = value << 8 | c.at[i];
  c.at += n;
  c.left -= n;
  return value;
}

inline std::uint16_t take16(Cursor& c) { return std::uint16_t(takeLittleEndian(c, 2)); }
inline std::uint32_t take32(Cursor& c) { return std::uint32_t(takeLittleEndian(c, 4)); }
inline std::uint64_t take64(Cursor& c) { return takeLittleEndian(c, 8); }

inline std::string_view takeBytes(Cursor& c, std::size_t n) {
  if (!fits(c, n)) return {};
  std::string_view bytes(reinterpret_cast<const char*>(c.at), n);
  c.at += n;
  c.left -= n;
  return bytes;
}

// Little-endian loads from bytes known to be there: the fixed part of a
// header, once it has been reached whole. The directory's headers are read
// so, as a directory of thousands is read on every run.
inline std::uint16_t load16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The archive read through a window: a range inside the bytes read last
// costs no read, so a small archive is read once. The buffer is kept at the
// largest read so far and is never cleared: each read fills what it uses,
// and zeroing each block first would cost about what decoding it does.
struct Window {
  const ZipFile& file;
  std::uint64_t start = 0;
  std::size_t size = 0;  // the bytes read last, from start
  std::size_t capacity = 0;
  std::unique_ptr<std::uint8_t[]> bytes;
};

// Reads the `n` bytes at `offset` into the window, and up to `readAhead`
// bytes from there. False with `damage` when they lie past the end of the
// file or cannot be read.
bool readIntoWindow(Window& w, std::uint64_t offset, std::uint64_t n, std::size_t readAhead, ZipDamage& damage);

// A cursor over the `n` bytes at `offset`; when they must be read, up to
// `readAhead` bytes are read from there. False with `damage` when they lie
// past the end of the file or cannot be read. Bytes in the window lie inside
// the file: the common case, a header in the directory read ahead, is one
// compare here and inline.
inline bool reach(Window& w, std::uint64_t offset, std::uint64_t n, std::size_t readAhead, Cursor& cursor,
                  ZipDamage& damage) {
  if ((offset < w.start || offset - w.start > w.size || n > w.size - (offset - w.start)) &&
      !readIntoWindow(w, offset, n, readAhead, damage))
    return false;
  cursor = Cursor{w.bytes.get() + (offset - w.start), std::size_t(n)};
  return true;
}

// Fills in `damage` (what, and where): false, for a check to return.
bool damaged(ZipDamage& damage, std::uint64_t offset, std::string what);
// A name fit for a report line: control bytes shown as ^ and a letter,
// a long name cut.
std::string shown(std::string_view name);
std::string number(std::uint64_t n);
std::string hex16(std::uint16_t n);
