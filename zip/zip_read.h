// Reading a ZIP archive's directory from its raw bytes, and checking that its
// end record, central directory and local headers agree before anything
// builds on it. No host calls here: the caller hands the archive's bytes in
// through a ZipFile, so the same code runs on a file, in a test and under a
// fuzzer. Field names are the ZIP application note's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

// The application note's record signatures and sizes, shared by the reader
// and the writer so that the two cannot disagree on the format.
constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint32_t zip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t dataDescriptorSignature = 0x08074b50;
constexpr std::uint64_t zip64EndRecordSize = 56;
constexpr std::uint16_t zip64ExtraId = 0x0001;

// Copies `size` bytes from `offset` of the archive into `buffer`: 0, or the
// DOS error number of the failed read. Never asked for bytes past `size`.
using ZipReadAt = int (*)(void* context, std::uint64_t offset, std::uint8_t* buffer,
                          std::size_t size);

// The archive as the reader sees it: its size and a way to read it.
struct ZipFile {
  ZipReadAt readAt = nullptr;
  void* context = nullptr;
  std::uint64_t size = 0;
};

// Walks the fields of an extra field block: the field at `at` (its id and
// data), `at` moved past it; false at the end, or at a field cut short, with
// `at` left on its first byte. In an archive the check has passed, that is
// at most three bytes of padding (some writers pad the block).
bool nextExtraField(std::string_view extra, std::size_t& at, std::uint16_t& id, std::string_view& data);
// The data of the first field with `id`; false when there is none.
bool findExtraField(std::string_view extra, std::uint16_t id, std::string_view& data);

// A ZipFile over `size` bytes at `data`, which must outlive it.
ZipFile zipFileInMemory(const void* data, std::uint64_t size);

// One central directory file header, with its ZIP64 extra field applied.
struct ZipEntry {
  std::string fileName;
  std::uint16_t versionMadeBy = 0;
  std::uint16_t versionNeeded = 0;
  std::uint16_t generalPurposeFlags = 0;  // bit 3: a data descriptor follows the data
  std::uint16_t compressionMethod = 0;    // 0 stored, 8 deflated
  std::uint32_t dosTime = 0;              // last mod file date in the high half, time in the low
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint16_t internalAttributes = 0;
  std::uint32_t externalAttributes = 0;   // DOS attributes low, Unix mode in the high 16 bits
  std::string extraField;                 // the central directory's, as it is
  std::string fileComment;
  // Known once checkLocalHeaders has passed (0 before): where the entry's
  // data starts, and the end of its data and data descriptor.
  std::uint64_t dataOffset = 0;
  std::uint64_t endOffset = 0;
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;          // in central directory order
  std::uint64_t centralDirectoryOffset = 0;
  std::uint64_t centralDirectorySize = 0;
  std::uint64_t endRecordOffset = 0;      // the ZIP64 end record's when there is one
  bool isZip64 = false;                   // it has a ZIP64 end record
  std::string comment;                    // the archive comment
};

// What makes an archive inconsistent: a short text for a report line
// ("damaged: " + what) and where in the file it was seen. `readError` is set
// instead when the file could not be read (a DOS error number), which says
// nothing about the archive.
struct ZipDamage {
  std::string what;
  std::uint64_t offset = 0;
  int readError = 0;
};

// The cheap check, for a run that may change nothing: reads the end record
// (searching back over an archive comment), the ZIP64 end record (where a
// field of the end record is all ones, or its directory does not end at it)
// and the central directory into `directory`, and checks that they agree
// (entry count, directory size and offset, disk 0), that every entry has a
// name, extra field blocks that end inside their field, and as a stored
// entry one size, and that every entry's local header offset lies before
// the directory, entries not overlapping. True when they do; false with
// `damage` filled in otherwise.
bool readZipDirectory(const ZipFile& file, ZipDirectory& directory, ZipDamage& damage);

// The directory's entries by name, for an update that looks up each file it
// is given: an open-addressing table of entry indexes, keyed by a hash of the
// name with A to Z taken as a to z and compared so (DOS names never differ by
// case alone, and their case is those letters only). No string is made per
// entry: a directory of thousands is indexed on every run to look up one
// file. Where several entries have a name, the first is the one found, and
// each leads to the next of its name (nextOfName).
struct ZipNameIndex {
  std::vector<std::size_t> slots;  // an entry's index + 1, or 0 for a free slot
  std::vector<long long> next;     // per entry: the next entry of its name, or -1
};
ZipNameIndex indexByName(const ZipDirectory& directory);
// The index of the entry of `directory` (which `index` was built from)
// named `name`; -1 when there is none.
long long findByName(const ZipNameIndex& index, const ZipDirectory& directory, std::string_view name);
// The entry after `entry` in directory order with the same name; -1 when
// there is none.
inline long long nextOfName(const ZipNameIndex& index, std::size_t entry) { return index.next[entry]; }

// The full check, once readZipDirectory has passed, for a run that writes a
// new archive: each local header is there, with the directory's name, method,
// CRC and sizes (or zeros and a matching data descriptor after the data, flag
// bit 3), extra field blocks that end inside their field (the data starts
// after it), and no entry's data runs into the next. Fills in each entry's
// dataOffset and endOffset. True when all agree; false with `damage`.
bool checkLocalHeaders(const ZipFile& file, ZipDirectory& directory, ZipDamage& damage);

// One entry's data, read and checked as it streams: inflated (method 8) or
// as stored (method 0), in blocks the caller asks for, so that an entry of
// any size costs a fixed amount of memory (zlib's window and one input
// block). Its CRC-32 and both sizes are checked against the central
// directory as the data passes; the caller sees every byte before the
// verdict, and must not trust them until readEntry has said the end.
// `file` and `entry` must outlive the reader.
struct ZipEntryReader {
  const ZipFile* file = nullptr;
  const ZipEntry* entry = nullptr;
  std::uint64_t compressedTaken = 0;  // read from the archive so far
  std::uint64_t produced = 0;         // data handed out so far
  std::uint32_t crc = 0;
  std::uint64_t compressedUsed = 0;   // by inflate, once the deflated data has ended
  bool isInflating = false;           // `stream` is set up
  bool hasStreamEnded = false;        // the deflated data's last block is read
  bool isAtEnd = false;               // the checks at the end have passed
  std::vector<std::uint8_t> input;
  z_stream stream{};
};
// Starts reading `entry` of `file`, whose directory checkLocalHeaders has
// passed (the entry's dataOffset is known). False with `damage` for a
// method this reader does not know (named with its number) or an encrypted
// entry; the reader then needs no endEntry.
bool startEntry(const ZipFile& file, const ZipEntry& entry, ZipEntryReader& reader, ZipDamage& damage);
// Up to `capacity` bytes of the entry's data into `buffer`, `got` set to
// their count (never 0 before the end). At the end `got` is 0, after the
// CRC-32 and the sizes were found as the directory says. False with
// `damage` (what, and the archive offset where it shows) when they are not,
// when the deflated data is damaged or ends early, or a read fails
// (`damage.readError`).
bool readEntry(ZipEntryReader& reader, std::uint8_t* buffer, std::size_t capacity, std::size_t& got,
               ZipDamage& damage);
// Frees what startEntry took; the reader may be started again.
void endEntry(ZipEntryReader& reader);
// Reads the whole entry and throws its data away: true when it passes every
// check; false with `damage`. `done`, when given, is raised by the bytes of
// compressed data read as they are read, for a progress line.
bool checkEntryData(const ZipFile& file, const ZipEntry& entry, ZipDamage& damage,
                    std::atomic<std::uint64_t>* done = nullptr);
