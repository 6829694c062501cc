// The archive's directory from its raw bytes, checked as it is read: every
// length and offset from the file is held against the file's size and the
// records around it before it is used.
#include "zip_read.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "dos_string.h"

namespace {

constexpr std::uint64_t endRecordSize = 22;
constexpr std::uint64_t zip64LocatorSize = 20;
constexpr std::uint64_t centralHeaderSize = 46;
constexpr std::uint64_t localHeaderSize = 30;
constexpr std::uint64_t shortestDataDescriptor = 12;
constexpr std::uint64_t longestDataDescriptor = 24;

constexpr std::uint16_t isEncrypted = 0x0001;
constexpr std::uint16_t hasDataDescriptor = 0x0008;
constexpr std::uint16_t max16 = 0xFFFF;
constexpr std::uint32_t max32 = 0xFFFFFFFF;

// Reads of the central directory go in blocks this large, so that a
// directory costs a read per few hundred entries, not two per entry. Not
// larger: each page of a fresh buffer costs a page fault, and a read from the
// page cache costs less than the four faults of another 16 KiB (a directory
// of 1,000 entries is 70 KB, read on every run of the DIR-file phase).
constexpr std::size_t directoryReadAhead = 16 << 10;
// An archive of small entries is read in blocks this large when its local
// headers are checked, so that one read covers many; an entry longer than
// smallEntry costs a short read at each end instead (a block read for each
// would copy most of a board's upload archive twice a run).
constexpr std::size_t smallEntryReadAhead = 64 << 10;
constexpr std::size_t smallEntry = 8 << 10;
constexpr std::size_t localHeaderReadAhead = 1024;

// Bytes in memory taken field by field, little-endian. A field that does not
// fit in what is left reads as 0, takes nothing and marks the cursor short,
// so a record is decoded straight through and looked at once at its end.
struct Cursor {
  const std::uint8_t* at = nullptr;
  std::size_t left = 0;
  bool isShort = false;
};

bool fits(Cursor& c, std::size_t n) {
  if (c.isShort || n > c.left) {
    c.isShort = true;
    return false;
  }
  return true;
}

std::uint64_t takeLittleEndian(Cursor& c, std::size_t n) {
  if (!fits(c, n)) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = n; i-- > 0;) value = value << 8 | c.at[i];
  c.at += n;
  c.left -= n;
  return value;
}

std::uint16_t take16(Cursor& c) { return std::uint16_t(takeLittleEndian(c, 2)); }
std::uint32_t take32(Cursor& c) { return std::uint32_t(takeLittleEndian(c, 4)); }
std::uint64_t take64(Cursor& c) { return takeLittleEndian(c, 8); }

// Little-endian loads from bytes known to be there: the fixed part of a
// header, once it has been reached whole. The directory's headers are read
// so, as a directory of thousands is read on every run.
std::uint16_t load16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string_view takeBytes(Cursor& c, std::size_t n) {
  if (!fits(c, n)) return {};
  std::string_view bytes(reinterpret_cast<const char*>(c.at), n);
  c.at += n;
  c.left -= n;
  return bytes;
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

bool damaged(ZipDamage& damage, std::uint64_t offset, std::string what) {
  damage.what = std::move(what);
  damage.offset = offset;
  return false;
}

// Reads the `n` bytes at `offset` into the window, and up to `readAhead`
// bytes from there. False with `damage` when they lie past the end of the
// file or cannot be read.
bool readIntoWindow(Window& w, std::uint64_t offset, std::uint64_t n, std::size_t readAhead, ZipDamage& damage) {
  if (offset > w.file.size || n > w.file.size - offset)
    return damaged(damage, offset, "runs past the end of the file");
  std::size_t want = std::size_t(std::min<std::uint64_t>(std::max<std::uint64_t>(n, readAhead), w.file.size - offset));
  if (want > w.capacity) {
    w.bytes.reset(new std::uint8_t[want]);  // left uninitialised: the read fills it
    w.capacity = want;
  }
  w.start = offset;
  w.size = want;
  int error = want == 0 ? 0 : w.file.readAt(w.file.context, offset, w.bytes.get(), want);
  if (error != 0) {
    w.size = 0;
    damage.readError = error;
    return damaged(damage, offset, "cannot be read");
  }
  return true;
}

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

// A name fit for a report line: control bytes shown as ^ and a letter,
// a long name cut.
std::string shown(std::string_view name) {
  std::string text = caretShown(name.substr(0, 60));
  if (name.size() > 60) text += "...";
  return text;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// The data of the extra field with `id` in `extra`, as a cursor.
bool findExtra(std::string_view extra, std::uint16_t id, Cursor& field) {
  std::string_view data;
  if (!findExtraField(extra, id, data)) return false;
  field = Cursor{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
  return true;
}

std::string hex16(std::uint16_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(n >> shift) & 15];
  return text;
}

// An extra field is a row of blocks, each an id, a length and that many
// bytes, ending where the field ends. A block whose length runs past that
// end leaves readers to disagree on it: Python's zipfile and libzip refuse
// it, and a local header's data start depends on it. Fewer than four bytes
// after the last block are padding (zipalign pads so), not a block. False
// with `damage` naming the entry and `where` its field is. Made for every
// entry of a directory read on every run: no string unless it is damaged.
bool checkExtraBlocks(std::string_view extra, std::uint64_t at, std::string_view name, const char* where,
                      ZipDamage& damage) {
  std::size_t next = 0;
  std::uint16_t id = 0;
  std::string_view data;
  while (nextExtraField(extra, next, id, data)) continue;
  if (extra.size() - next < 4) return true;
  Cursor c{reinterpret_cast<const std::uint8_t*>(extra.data()) + next, extra.size() - next};
  id = take16(c);
  std::uint16_t length = take16(c);
  return damaged(damage, at, "extra field of " + shown(name) + where + ": field " + hex16(id) + " of " +
                                 number(length) + " bytes runs past its end");
}

// The central directory header at `at` (its fixed part known to lie before
// `directoryEnd`) into `entry`, with the ZIP64 extra field applied, and the
// header's `length`.
bool decodeCentralHeader(Window& w, std::uint64_t at, std::uint64_t directoryEnd, std::size_t index,
                         ZipEntry& entry, std::uint64_t& length, ZipDamage& damage) {
  Cursor c;
  if (!reach(w, at, centralHeaderSize, directoryReadAhead, c, damage)) return false;
  // All 46 bytes are there: the fields at their offsets in the header.
  const std::uint8_t* h = c.at;
  if (load32(h) != centralHeaderSignature)
    return damaged(damage, at, "no central directory header for entry " + number(index + 1));
  entry.versionMadeBy = load16(h + 4);
  entry.versionNeeded = load16(h + 6);
  entry.generalPurposeFlags = load16(h + 8);
  entry.compressionMethod = load16(h + 10);
  entry.dosTime = load32(h + 12);  // the time, then the date: the date lands in the high half
  entry.crc32 = load32(h + 16);
  std::uint32_t compressedSize = load32(h + 20);
  std::uint32_t uncompressedSize = load32(h + 24);
  std::uint16_t fileNameLength = load16(h + 28);
  std::uint16_t extraFieldLength = load16(h + 30);
  std::uint16_t fileCommentLength = load16(h + 32);
  // 34: disk number start, one-disk archives only, settled by the end record
  entry.internalAttributes = load16(h + 36);
  entry.externalAttributes = load32(h + 38);
  std::uint32_t localHeaderOffset = load32(h + 42);

  std::uint64_t variable = std::uint64_t(fileNameLength) + extraFieldLength + fileCommentLength;
  length = centralHeaderSize + variable;
  if (length > directoryEnd - at)
    return damaged(damage, at, "central directory header of entry " + number(index + 1) +
                                   " runs past the directory");
  // An entry without a name cannot be extracted, looked up or listed.
  if (fileNameLength == 0) return damaged(damage, at, "entry " + number(index + 1) + " has no name");
  if (!reach(w, at + centralHeaderSize, variable, directoryReadAhead, c, damage)) return false;
  // `entry` is new: its strings are empty, and most entries have no comment.
  const char* bytes = reinterpret_cast<const char*>(c.at);
  entry.fileName.assign(bytes, fileNameLength);
  if (extraFieldLength != 0) entry.extraField.assign(bytes + fileNameLength, extraFieldLength);
  if (fileCommentLength != 0) entry.fileComment.assign(bytes + fileNameLength + extraFieldLength, fileCommentLength);
  if (!checkExtraBlocks(entry.extraField, at, entry.fileName, "", damage)) return false;

  entry.uncompressedSize = uncompressedSize;
  entry.compressedSize = compressedSize;
  entry.localHeaderOffset = localHeaderOffset;
  bool needsUncompressed = uncompressedSize == max32;
  bool needsCompressed = compressedSize == max32;
  bool needsOffset = localHeaderOffset == max32;
  if (needsUncompressed || needsCompressed || needsOffset) {
    // Only the fields whose header value is all ones are in the ZIP64 extra
    // field, in this order.
    Cursor zip64;
    if (!findExtra(entry.extraField, zip64ExtraId, zip64))
      return damaged(damage, at, "no ZIP64 extra field for " + shown(entry.fileName));
    if (needsUncompressed) entry.uncompressedSize = take64(zip64);
    if (needsCompressed) entry.compressedSize = take64(zip64);
    if (needsOffset) entry.localHeaderOffset = take64(zip64);
    if (zip64.isShort) return damaged(damage, at, "ZIP64 extra field of " + shown(entry.fileName) + " is short");
  }
  // Stored data is the file: readers take one size or the other, and get
  // another file or data that runs on into the next entry. Encrypted data
  // carries its encryption header in addition.
  if (entry.compressionMethod == 0 && (entry.generalPurposeFlags & isEncrypted) == 0 &&
      entry.compressedSize != entry.uncompressedSize)
    return damaged(damage, at, "stored " + shown(entry.fileName) + " has " + number(entry.compressedSize) +
                                   " bytes for a size of " + number(entry.uncompressedSize));
  return true;
}

// Where an entry ends at the least, from what the directory says of it: its
// local header with the directory's name, its data, and a data descriptor
// when flag bit 3 asks for one. False when that passes `limit`.
bool fitsBefore(const ZipEntry& e, std::uint64_t limit) {
  std::uint64_t header = localHeaderSize + e.fileName.size();
  if (e.localHeaderOffset > limit || header > limit - e.localHeaderOffset) return false;
  std::uint64_t room = limit - e.localHeaderOffset - header;
  std::uint64_t descriptor = (e.generalPurposeFlags & hasDataDescriptor) ? shortestDataDescriptor : 0;
  return e.compressedSize <= room && descriptor <= room - e.compressedSize;
}

// The entries in the order of their local headers in the file. This
// archiver writes them in directory order, and an archive read on every run
// should not pay for a sort: `sorted` holds the indexes only when the
// directory lists them in another order, and is empty when it is file order
// already (a stable sort would leave that as it is).
struct FileOrder {
  std::vector<std::size_t> sorted;
};

FileOrder fileOrder(const ZipDirectory& directory) {
  const std::vector<ZipEntry>& entries = directory.entries;
  FileOrder order;
  std::size_t i = 1;
  while (i < entries.size() && entries[i - 1].localHeaderOffset <= entries[i].localHeaderOffset) ++i;
  if (i >= entries.size()) return order;
  order.sorted.resize(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) order.sorted[k] = k;
  std::stable_sort(order.sorted.begin(), order.sorted.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
  });
  return order;
}

// The entry `i`th in the file.
std::size_t entryAt(const FileOrder& order, std::size_t i) { return order.sorted.empty() ? i : order.sorted[i]; }

// The entry after the `i`th in the file, or nullptr after the last.
const ZipEntry* entryAfter(const ZipDirectory& directory, const FileOrder& order, std::size_t i) {
  return i + 1 < directory.entries.size() ? &directory.entries[entryAt(order, i + 1)] : nullptr;
}

// The end of the data an entry may use: the local header of the entry
// after it in the file (`next`), or the central directory.
std::uint64_t limitBefore(const ZipDirectory& directory, const ZipEntry* next) {
  return next != nullptr ? next->localHeaderOffset : directory.centralDirectoryOffset;
}

// Made only for a report line: a name shown costs a string.
std::string whatFollows(const ZipEntry* next) {
  return next != nullptr ? shown(next->fileName) : "the central directory";
}

// A to Z as a to z and nothing else, as DOS names (and lowerCase in
// common/dos_string.h) have it.
char foldedCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool isSameFoldedName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldedCase(a[i]) != foldedCase(b[i])) return false;
  return true;
}

// Eight bytes of a name with A to Z made a to z, all at once: a byte from
// 0x41 to 0x5A gets its 0x20 bit. Each byte's low seven bits plus a constant
// below 0x80 cannot carry into the next byte, so the high bits of the two
// sums say whether the byte is at least 'A' and whether it is past 'Z'.
std::uint64_t foldedWord(std::uint64_t bytes) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highBits = 0x80 * ones;
  std::uint64_t low7 = bytes & ~highBits;
  std::uint64_t atLeastA = low7 + (0x80 - 'A') * ones;
  std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * ones;
  std::uint64_t isUpper = atLeastA & ~pastZ & ~bytes & highBits;
  return bytes | isUpper >> 2;
}

// A hash of the folded name, so that names differing only in case hash
// alike: its bytes taken eight at a time (the last eight overlapping the
// step before; a short name as two overlapping halves, or three of its
// bytes), a multiply a step, and a final mix that brings the high bits down
// to the low ones the table uses. A DOS name is hashed in two steps.
inline std::size_t foldedHash(std::string_view name) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15;
  const char* p = name.data();
  std::size_t n = name.size();
  auto load = [&](std::size_t at, std::size_t width) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + at, width);  // little-endian or not, alike for names alike
    return word;
  };
  std::uint64_t h = n * k;
  auto step = [&](std::uint64_t word) { h = (h ^ foldedWord(word)) * k; };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) step(load(i, 8));
    step(load(n - 8, 8));
  } else if (n >= 4) {
    step(load(0, 4) | load(n - 4, 4) << 32);
  } else if (n > 0) {
    step(std::uint64_t(std::uint8_t(p[0])) | std::uint64_t(std::uint8_t(p[n / 2])) << 8 |
         std::uint64_t(std::uint8_t(p[n - 1])) << 16);
  }
  h ^= h >> 32;
  h *= k;
  return std::size_t(h ^ h >> 29);
}

int readFromMemory(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  std::memcpy(buffer, static_cast<const std::uint8_t*>(context) + offset, size);
  return 0;
}

}  // namespace

bool nextExtraField(std::string_view extra, std::size_t& at, std::uint16_t& id, std::string_view& data) {
  if (at > extra.size()) return false;
  Cursor c{reinterpret_cast<const std::uint8_t*>(extra.data()) + at, extra.size() - at};
  if (c.left < 4) return false;
  std::uint16_t fieldId = take16(c);
  std::uint16_t size = take16(c);
  std::string_view fieldData = takeBytes(c, size);
  if (c.isShort) return false;
  id = fieldId;
  data = fieldData;
  at += 4 + std::size_t(size);
  return true;
}

bool findExtraField(std::string_view extra, std::uint16_t id, std::string_view& data) {
  std::size_t at = 0;
  std::uint16_t fieldId = 0;
  std::string_view fieldData;
  while (nextExtraField(extra, at, fieldId, fieldData))
    if (fieldId == id) {
      data = fieldData;
      return true;
    }
  return false;
}

ZipFile zipFileInMemory(const void* data, std::uint64_t size) {
  return ZipFile{readFromMemory, const_cast<void*>(data), size};
}

bool readZipDirectory(const ZipFile& file, ZipDirectory& directory, ZipDamage& damage) {
  directory = ZipDirectory{};
  damage = ZipDamage{};
  Window w{file, 0, 0, 0, {}};
  if (file.size < endRecordSize) return damaged(damage, 0, "no end record");

  // The end record is followed only by its comment, at most 65535 bytes.
  // Search back for a signature whose comment reaches exactly to the end of
  // the file, so that a comment holding those four bytes is not taken for
  // the record. The tail read holds the ZIP64 locator before it too. Most
  // archives have no comment: the last 4 KiB are searched first, and the
  // whole tail read only when the record is not in them (the search finds
  // the same record either way: the one nearest the end).
  std::uint64_t endRecordAt = file.size;
  for (std::uint64_t tailMost : {std::uint64_t(4 << 10), std::uint64_t(endRecordSize + max16 + zip64LocatorSize)}) {
    std::uint64_t tailSize = std::min(file.size, tailMost);
    std::uint64_t tailStart = file.size - tailSize;
    Cursor tail;
    if (!reach(w, tailStart, tailSize, 0, tail, damage)) return false;
    for (std::uint64_t i = tailSize - endRecordSize + 1; i-- > 0;) {
      Cursor c{tail.at + i, std::size_t(tailSize - i)};
      if (take32(c) != endRecordSignature) continue;
      Cursor length{tail.at + i + endRecordSize - 2, 2};
      if (i + endRecordSize + take16(length) == tailSize) {
        endRecordAt = tailStart + i;
        break;
      }
    }
    if (endRecordAt != file.size || tailSize == file.size) break;
  }
  if (endRecordAt == file.size) return damaged(damage, file.size, "no end record");

  Cursor c;
  if (!reach(w, endRecordAt, file.size - endRecordAt, 0, c, damage)) return false;
  take32(c);
  std::uint16_t numberOfThisDisk = take16(c);
  std::uint16_t diskWhereCentralDirectoryStarts = take16(c);
  std::uint64_t entriesOnThisDisk = take16(c);
  std::uint64_t totalEntries = take16(c);
  std::uint64_t centralDirectorySize = take32(c);
  std::uint64_t centralDirectoryOffset = take32(c);
  std::uint16_t commentLength = take16(c);
  directory.comment = takeBytes(c, commentLength);

  // A field all ones says "see the ZIP64 end record". Where none is, and the
  // directory ends at the end record, there is no ZIP64 record between the
  // two: the locator's signature before the end record is then the end of
  // the last name or comment in the directory, not a locator.
  bool needsZip64 = numberOfThisDisk == max16 || diskWhereCentralDirectoryStarts == max16 ||
                    entriesOnThisDisk == max16 || totalEntries == max16 || centralDirectorySize == max32 ||
                    centralDirectoryOffset == max32;
  bool isPlain = !needsZip64 && centralDirectoryOffset + centralDirectorySize == endRecordAt;
  std::uint64_t directoryEnd = endRecordAt;
  Cursor locator;
  if (!isPlain && endRecordAt >= zip64LocatorSize) {
    std::uint64_t locatorAt = endRecordAt - zip64LocatorSize;
    if (!reach(w, locatorAt, zip64LocatorSize, 0, locator, damage)) return false;
    if (take32(locator) == zip64LocatorSignature) {
      std::uint32_t diskWithZip64End = take32(locator);
      std::uint64_t zip64EndAt = take64(locator);
      std::uint32_t totalDisks = take32(locator);
      if (diskWithZip64End != 0 || totalDisks > 1)
        return damaged(damage, locatorAt, "archive spans several disks");
      if (zip64EndAt > locatorAt || locatorAt - zip64EndAt < zip64EndRecordSize)
        return damaged(damage, locatorAt, "ZIP64 end record offset " + number(zip64EndAt) + " past its locator");
      Cursor r;
      if (!reach(w, zip64EndAt, zip64EndRecordSize, 0, r, damage)) return false;
      if (take32(r) != zip64EndRecordSignature)
        return damaged(damage, zip64EndAt, "no ZIP64 end record at " + number(zip64EndAt));
      std::uint64_t sizeOfRecord = take64(r);
      take16(r);  // version made by
      take16(r);  // version needed to extract
      std::uint32_t disk = take32(r);
      std::uint32_t directoryDisk = take32(r);
      std::uint64_t entries64OnThisDisk = take64(r);
      std::uint64_t totalEntries64 = take64(r);
      std::uint64_t directorySize64 = take64(r);
      std::uint64_t directoryOffset64 = take64(r);
      // The locator follows the record and its extensible data directly.
      if (sizeOfRecord != locatorAt - zip64EndAt - 12)
        return damaged(damage, zip64EndAt, "ZIP64 end record size disagrees with its locator");
      if (disk != 0 || directoryDisk != 0) return damaged(damage, zip64EndAt, "archive spans several disks");
      // A field of the end record that is not all ones must say what the
      // ZIP64 record says.
      if ((entriesOnThisDisk != max16 && entriesOnThisDisk != entries64OnThisDisk) ||
          (totalEntries != max16 && totalEntries != totalEntries64) ||
          (centralDirectorySize != max32 && centralDirectorySize != directorySize64) ||
          (centralDirectoryOffset != max32 && centralDirectoryOffset != directoryOffset64))
        return damaged(damage, endRecordAt, "end record and ZIP64 end record disagree");
      entriesOnThisDisk = entries64OnThisDisk;
      totalEntries = totalEntries64;
      centralDirectorySize = directorySize64;
      centralDirectoryOffset = directoryOffset64;
      directoryEnd = zip64EndAt;
      directory.isZip64 = true;
    }
  }
  // A disk field all ones is the ZIP64 end record's, which says disk 0.
  auto isDiskZero = [&](std::uint16_t disk) { return disk == 0 || (disk == max16 && directory.isZip64); };
  if (!isDiskZero(numberOfThisDisk) || !isDiskZero(diskWhereCentralDirectoryStarts))
    return damaged(damage, endRecordAt, "archive spans several disks");
  directory.endRecordOffset = directoryEnd;
  directory.centralDirectoryOffset = centralDirectoryOffset;
  directory.centralDirectorySize = centralDirectorySize;
  if (entriesOnThisDisk != totalEntries)
    return damaged(damage, endRecordAt, "end record counts " + number(entriesOnThisDisk) + " and " +
                                            number(totalEntries) + " entries");
  if (centralDirectoryOffset > directoryEnd)
    return damaged(damage, endRecordAt, "central directory offset " + number(centralDirectoryOffset) +
                                            " past the end record at " + number(directoryEnd));
  if (centralDirectorySize != directoryEnd - centralDirectoryOffset)
    return damaged(damage, endRecordAt, "central directory size " + number(centralDirectorySize) +
                                            " at offset " + number(centralDirectoryOffset) +
                                            " does not end at the end record (" + number(directoryEnd) + ")");

  // Each header takes at least its fixed part: a count the directory
  // cannot hold reserves no more than it can.
  directory.entries.reserve(
      std::size_t(std::min<std::uint64_t>(totalEntries, centralDirectorySize / centralHeaderSize)));
  std::uint64_t at = centralDirectoryOffset;
  while (at < directoryEnd) {
    std::size_t index = directory.entries.size();
    if (directoryEnd - at < centralHeaderSize)
      return damaged(damage, at, "central directory header of entry " + number(index + 1) +
                                     " runs past the directory");
    // Decoded in its place in the vector: no copy of the strings.
    std::uint64_t length = 0;
    directory.entries.emplace_back();
    if (!decodeCentralHeader(w, at, directoryEnd, index, directory.entries.back(), length, damage)) {
      directory.entries.pop_back();
      return false;
    }
    at += length;
  }
  if (directory.entries.size() != totalEntries)
    return damaged(damage, endRecordAt, "end record says " + number(totalEntries) +
                                            " entries, central directory holds " +
                                            number(directory.entries.size()));

  FileOrder order = fileOrder(directory);
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const ZipEntry& e = directory.entries[entryAt(order, i)];
    const ZipEntry* next = entryAfter(directory, order, i);
    if (!fitsBefore(e, centralDirectoryOffset))
      return damaged(damage, e.localHeaderOffset, "local header of " + shown(e.fileName) + " at " +
                                                      number(e.localHeaderOffset) + " past the end of the data");
    if (!fitsBefore(e, limitBefore(directory, next)))
      return damaged(damage, e.localHeaderOffset, shown(e.fileName) + " overlaps " + whatFollows(next));
  }
  return true;
}

namespace {

// The data descriptor after an entry's data: its length, or 0 when none of
// its four forms (with or without signature, 4- or 8-byte sizes) says what
// the directory says. The 8-byte forms come first when the local header has
// a ZIP64 extra field, as the writer then uses them.
std::uint64_t descriptorLength(Cursor bytes, const ZipEntry& e, bool isZip64) {
  struct Form { bool hasSignature; bool isWide; };
  const Form narrowFirst[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  const Form wideFirst[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const Form& form : isZip64 ? wideFirst : narrowFirst) {
    Cursor c = bytes;
    if (form.hasSignature && take32(c) != dataDescriptorSignature) continue;
    std::uint32_t crc = take32(c);
    std::uint64_t compressed = form.isWide ? take64(c) : take32(c);
    std::uint64_t uncompressed = form.isWide ? take64(c) : take32(c);
    if (!c.isShort && crc == e.crc32 && compressed == e.compressedSize && uncompressed == e.uncompressedSize)
      return bytes.left - c.left;
  }
  return 0;
}

// The local header of `e`, whose data may run up to `limit`, the local
// header of `next` (nullptr: the central directory).
bool checkLocalHeader(Window& w, ZipEntry& e, std::uint64_t limit, const ZipEntry* next, ZipDamage& damage) {
  std::uint64_t at = e.localHeaderOffset;
  // readZipDirectory has made sure that a local header's fixed part fits
  // before `limit`.
  std::size_t readAhead = limit - at < smallEntry ? smallEntryReadAhead
                                                           : localHeaderSize + e.fileName.size() + localHeaderReadAhead;
  Cursor c;
  if (!reach(w, at, localHeaderSize, readAhead, c, damage)) return false;
  // All 30 bytes are there: the fields at their offsets in the header.
  const std::uint8_t* h = c.at;
  if (load32(h) != localHeaderSignature) return damaged(damage, at, "no local header for " + shown(e.fileName));
  // 4: version needed to extract
  std::uint16_t flags = load16(h + 6);
  std::uint16_t method = load16(h + 8);
  // 10: last mod file time and date
  std::uint64_t crc = load32(h + 14);
  std::uint64_t compressedSize = load32(h + 18);
  std::uint64_t uncompressedSize = load32(h + 22);
  std::uint16_t fileNameLength = load16(h + 26);
  std::uint16_t extraFieldLength = load16(h + 28);
  std::uint64_t variable = std::uint64_t(fileNameLength) + extraFieldLength;
  if (variable > limit - at - localHeaderSize)
    return damaged(damage, at, "local header of " + shown(e.fileName) + " runs into " + whatFollows(next));
  if (!reach(w, at + localHeaderSize, variable, readAhead, c, damage)) return false;
  std::string_view fileName = takeBytes(c, fileNameLength);
  std::string_view extraField = takeBytes(c, extraFieldLength);
  if (fileName != e.fileName)
    return damaged(damage, at, "local header names " + shown(fileName) + ", central directory " + shown(e.fileName));
  if (method != e.compressionMethod)
    return damaged(damage, at, "compression method of " + shown(e.fileName) + " differs in its local header");
  if (!checkExtraBlocks(extraField, at, e.fileName, " in its local header", damage)) return false;

  Cursor zip64;
  bool hasZip64 = findExtra(extraField, zip64ExtraId, zip64);
  if (uncompressedSize == max32 || compressedSize == max32) {
    if (!hasZip64) return damaged(damage, at, "no ZIP64 extra field in the local header of " + shown(e.fileName));
    // The local ZIP64 field holds both sizes; a writer that put in only the
    // one that overflows is read as the central directory's rule says.
    bool hasBoth = zip64.left >= 16;
    if (uncompressedSize == max32 || hasBoth) {
      std::uint64_t value = take64(zip64);
      if (uncompressedSize == max32) uncompressedSize = value;
    }
    if (compressedSize == max32) compressedSize = take64(zip64);
    if (zip64.isShort) return damaged(damage, at, "ZIP64 extra field of " + shown(e.fileName) + " is short");
  }
  // With flag bit 3 the writer did not know these when it wrote the header:
  // they may be zeros, and the data descriptor holds them.
  bool hasDescriptor = (flags & hasDataDescriptor) != 0;
  auto agrees = [&](std::uint64_t local, std::uint64_t central) {
    return local == central || (hasDescriptor && local == 0);
  };
  if (!agrees(crc, e.crc32)) return damaged(damage, at, "CRC of " + shown(e.fileName) + " differs in its local header");
  if (!agrees(compressedSize, e.compressedSize) || !agrees(uncompressedSize, e.uncompressedSize))
    return damaged(damage, at, "sizes of " + shown(e.fileName) + " differ in its local header");

  std::uint64_t dataOffset = at + localHeaderSize + variable;
  if (e.compressedSize > limit - dataOffset)
    return damaged(damage, dataOffset, "data of " + shown(e.fileName) + " runs into " + whatFollows(next));
  std::uint64_t dataEnd = dataOffset + e.compressedSize;
  std::uint64_t endOffset = dataEnd;
  if (hasDescriptor) {
    std::uint64_t room = std::min(limit - dataEnd, longestDataDescriptor);
    if (!reach(w, dataEnd, room, longestDataDescriptor, c, damage)) return false;
    std::uint64_t length = descriptorLength(c, e, hasZip64);
    if (length == 0)
      return damaged(damage, dataEnd, "data descriptor of " + shown(e.fileName) + " disagrees with the central directory");
    endOffset += length;
  }
  e.dataOffset = dataOffset;
  e.endOffset = endOffset;
  return true;
}

}  // namespace

ZipNameIndex indexByName(const ZipDirectory& directory) {
  const std::vector<ZipEntry>& entries = directory.entries;
  // At most half full, so that a probe seldom passes more than a name or two.
  std::size_t size = 1;
  while (size < 2 * entries.size()) size *= 2;
  ZipNameIndex index;
  index.slots.assign(size, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t slot = foldedHash(entries[i].fileName) & (size - 1);
    while (index.slots[slot] != 0 && !isSameFoldedName(entries[index.slots[slot] - 1].fileName, entries[i].fileName))
      slot = (slot + 1) & (size - 1);
    // A later entry of a name already there is left out: the first is found.
    if (index.slots[slot] == 0) index.slots[slot] = i + 1;
  }
  return index;
}

long long findByName(const ZipNameIndex& index, const ZipDirectory& directory, std::string_view name) {
  if (index.slots.empty()) return -1;
  std::size_t mask = index.slots.size() - 1;
  for (std::size_t slot = foldedHash(name) & mask; index.slots[slot] != 0; slot = (slot + 1) & mask) {
    std::size_t i = index.slots[slot] - 1;
    if (isSameFoldedName(directory.entries[i].fileName, name)) return (long long)i;
  }
  return -1;
}

bool checkLocalHeaders(const ZipFile& file, ZipDirectory& directory, ZipDamage& damage) {
  damage = ZipDamage{};
  Window w{file, 0, 0, 0, {}};
  FileOrder order = fileOrder(directory);
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    ZipEntry& e = directory.entries[entryAt(order, i)];
    const ZipEntry* next = entryAfter(directory, order, i);
    if (!checkLocalHeader(w, e, limitBefore(directory, next), next, damage)) return false;
  }
  return true;
}
