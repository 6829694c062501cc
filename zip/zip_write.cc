// The records of a ZIP archive built field by field, little-endian by
// shifts, in the order and under the names of the ZIP application note. A
// record's fixed part is filled in place and appended whole: an update
// writes the central header of every entry again, thousands a run.
#include "zip_write.h"

namespace {

constexpr std::uint32_t all32 = 0xFFFFFFFF;
constexpr std::uint16_t all16 = 0xFFFF;

// A record's fields as they are filled in, in order: room for the largest,
// the ZIP64 end record with its locator and the end record (98 bytes).
struct Fields {
  std::uint8_t bytes[128];
  std::size_t size = 0;
};
void put(Fields& f, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) f.bytes[f.size++] = std::uint8_t(value >> (8 * i));
}
void put16(Fields& f, std::uint64_t value) { put(f, value, 2); }
void put32(Fields& f, std::uint64_t value) { put(f, value, 4); }
void put64(Fields& f, std::uint64_t value) { put(f, value, 8); }
void append(std::string& out, const Fields& f) { out.append(reinterpret_cast<const char*>(f.bytes), f.size); }

// The version needed to extract: 1.0 stored, 2.0 deflated, 4.5 with ZIP64
// fields, never below what the entry already says.
std::uint16_t versionNeeded(const ZipEntry& e, bool hasZip64) {
  std::uint16_t needed = hasZip64 ? 45 : e.compressionMethod == 0 ? 10 : 20;
  return e.versionNeeded > needed ? e.versionNeeded : needed;
}

// The entry's extra fields without any ZIP64 field, which is always made
// anew from the entry's values. Bytes that do not form a whole field are
// kept as they are. Most entries have none to leave out: their extra is
// taken as it is, and `kept` holds the bytes only when one is left out.
std::string_view otherExtraFields(std::string_view extra, std::string& kept) {
  std::size_t at = 0, start = 0;
  std::uint16_t id = 0;
  std::string_view data;
  bool hasZip64 = false;
  while (!hasZip64 && nextExtraField(extra, at, id, data)) hasZip64 = id == zip64ExtraId;
  if (!hasZip64) return extra;
  at = 0;
  for (; nextExtraField(extra, at, id, data); start = at)
    if (id != zip64ExtraId) kept.append(extra.substr(start, at - start));
  kept.append(extra.substr(start));
  return kept;
}

std::uint16_t dosTimeOf(const ZipEntry& e) { return std::uint16_t(e.dosTime & 0xFFFF); }
std::uint16_t dosDateOf(const ZipEntry& e) { return std::uint16_t(e.dosTime >> 16); }

// The fields the local and the central header share, in the same order:
// from the version needed to extract to the extra field's length, the
// sizes as the header is to hold them.
void putSharedFields(Fields& h, const ZipEntry& e, bool hasZip64, std::uint32_t compressedSize,
                     std::uint32_t uncompressedSize, std::size_t extraSize) {
  put16(h, versionNeeded(e, hasZip64));
  put16(h, e.generalPurposeFlags);
  put16(h, e.compressionMethod);
  put16(h, dosTimeOf(e));
  put16(h, dosDateOf(e));
  put32(h, e.crc32);
  put32(h, compressedSize);
  put32(h, uncompressedSize);
  put16(h, e.fileName.size());
  put16(h, extraSize);
}

}  // namespace

std::uint32_t zipExternalAttributes(std::uint32_t unixMode) {
  constexpr std::uint32_t ownerWrite = 0200;
  constexpr std::uint32_t typeBits = 0170000;
  constexpr std::uint32_t directoryType = 0040000;
  std::uint32_t dos = 0x20;
  if ((unixMode & ownerWrite) == 0) dos |= 0x01;
  if ((unixMode & typeBits) == directoryType) dos |= 0x10;
  return (unixMode & 0xFFFF) << 16 | dos;
}

bool appendTimeExtra(std::string& extra, long long unixSeconds) {
  if (unixSeconds < 0 || unixSeconds > 0x7FFFFFFF) return false;
  constexpr std::uint8_t hasModificationTime = 0x01;
  Fields f;
  put16(f, zipTimeExtraId);
  put16(f, zipTimeExtraSize - 4);
  put(f, hasModificationTime, 1);
  put32(f, std::uint64_t(unixSeconds));
  append(extra, f);
  return true;
}

void appendOwnerExtra(std::string& extra, std::uint32_t uid, std::uint32_t gid) {
  constexpr std::uint8_t version = 1, numberSize = 4;
  Fields f;
  put16(f, zipOwnerExtraId);
  put16(f, zipOwnerExtraSize - 4);
  put(f, version, 1);
  put(f, numberSize, 1);
  put32(f, uid);
  put(f, numberSize, 1);
  put32(f, gid);
  append(extra, f);
}

bool zipNeedsLocalZip64(std::uint64_t uncompressedSize, const ZipLimits& limits) {
  // Stored blocks add 5 bytes to every 16 KiB at worst, a chunk's end a few
  // more; 1/256 and 64 KiB leave room to spare.
  std::uint64_t worst = uncompressedSize + uncompressedSize / 256 + (64 << 10);
  return worst >= limits.max32;
}

void appendLocalHeader(std::string& out, const ZipEntry& e, bool hasZip64Sizes) {
  Fields zip64;
  if (hasZip64Sizes) {
    // The local ZIP64 field holds both sizes, whichever overflows.
    put16(zip64, zip64ExtraId);
    put16(zip64, 16);
    put64(zip64, e.uncompressedSize);
    put64(zip64, e.compressedSize);
  }
  std::string kept;
  std::string_view other = otherExtraFields(e.extraField, kept);
  Fields h;
  put32(h, localHeaderSignature);
  putSharedFields(h, e, hasZip64Sizes, hasZip64Sizes ? all32 : e.compressedSize,
                  hasZip64Sizes ? all32 : e.uncompressedSize, zip64.size + other.size());
  append(out, h);
  out += e.fileName;
  append(out, zip64);
  out += other;
}

void appendCentralHeader(std::string& out, const ZipEntry& e, const ZipLimits& limits) {
  bool bigUncompressed = e.uncompressedSize >= limits.max32;
  bool bigCompressed = e.compressedSize >= limits.max32;
  bool bigOffset = e.localHeaderOffset >= limits.max32;
  Fields zip64;
  if (bigUncompressed || bigCompressed || bigOffset) {
    put16(zip64, zip64ExtraId);
    put16(zip64, 8 * (int(bigUncompressed) + int(bigCompressed) + int(bigOffset)));
    if (bigUncompressed) put64(zip64, e.uncompressedSize);
    if (bigCompressed) put64(zip64, e.compressedSize);
    if (bigOffset) put64(zip64, e.localHeaderOffset);
  }
  bool hasZip64 = zip64.size != 0;
  std::string kept;
  std::string_view other = otherExtraFields(e.extraField, kept);
  Fields h;
  put32(h, centralHeaderSignature);
  put16(h, e.versionMadeBy);
  putSharedFields(h, e, hasZip64, bigCompressed ? all32 : e.compressedSize,
                  bigUncompressed ? all32 : e.uncompressedSize, zip64.size + other.size());
  put16(h, e.fileComment.size());
  put16(h, 0);  // disk number start
  put16(h, e.internalAttributes);
  put32(h, e.externalAttributes);
  put32(h, bigOffset ? all32 : e.localHeaderOffset);
  append(out, h);
  out += e.fileName;
  append(out, zip64);
  out += other;
  out += e.fileComment;
}

void appendEndRecords(std::string& out, std::uint64_t entryCount, std::uint64_t centralDirectoryOffset,
                      std::uint64_t centralDirectorySize, const ZipLimits& limits, std::string_view comment) {
  bool bigCount = entryCount >= limits.max16;
  bool bigSize = centralDirectorySize >= limits.max32;
  bool bigOffset = centralDirectoryOffset >= limits.max32;
  Fields f;
  if (bigCount || bigSize || bigOffset) {
    std::uint64_t zip64EndAt = centralDirectoryOffset + centralDirectorySize;
    put32(f, zip64EndRecordSignature);
    put64(f, zip64EndRecordSize - 12);  // the record's size after this field
    put16(f, zipMadeByUnix);
    put16(f, 45);
    put32(f, 0);  // number of this disk
    put32(f, 0);  // disk where the central directory starts
    put64(f, entryCount);
    put64(f, entryCount);
    put64(f, centralDirectorySize);
    put64(f, centralDirectoryOffset);
    put32(f, zip64LocatorSignature);
    put32(f, 0);  // disk with the ZIP64 end record
    put64(f, zip64EndAt);
    put32(f, 1);  // total number of disks
  }
  put32(f, endRecordSignature);
  put16(f, 0);  // number of this disk
  put16(f, 0);  // disk where the central directory starts
  put16(f, bigCount ? all16 : entryCount);
  put16(f, bigCount ? all16 : entryCount);
  put32(f, bigSize ? all32 : centralDirectorySize);
  put32(f, bigOffset ? all32 : centralDirectoryOffset);
  put16(f, comment.size());
  append(out, f);
  out += comment;
}
