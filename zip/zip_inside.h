// What the reader's files share past the cursor: the fixed sizes and flags
// of the records, the check of an extra field's blocks, and the entries in
// the order they lie in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zip_cursor.h"
#include "zip_read.h"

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

// The data of the extra field with `id` in `extra`, as a cursor.
bool findExtra(std::string_view extra, std::uint16_t id, Cursor& field);

// An extra field is a row of blocks, each an id, a length and that many
// bytes, ending where the field ends. A block whose length runs past that
// end leaves readers to disagree on it: Python's zipfile and libzip refuse
// it, and a local header's data start depends on it. Fewer than four bytes
// after the last block are padding (zipalign pads so), not a block. False
// with `damage` naming the entry and `where` its field is. Made for every
// entry of a directory read on every run: no string unless it is damaged.
bool checkExtraBlocks(std::string_view extra, std::uint64_t at, std::string_view name, const char* where,
                      ZipDamage& damage);

// The entries in the order of their local headers in the file. This
// archiver writes them in directory order, and an archive read on every run
// should not pay for a sort: `sorted` holds the indexes only when the
// directory lists them in another order, and is empty when it is file order
// already (a stable sort would leave that as it is).
struct FileOrder {
  std::vector<std::size_t> sorted;
};
FileOrder fileOrder(const ZipDirectory& directory);

// The entry `i`th in the file.
inline std::size_t entryAt(const FileOrder& order, std::size_t i) {
  return order.sorted.empty() ? i : order.sorted[i];
}

// The entry after the `i`th in the file, or nullptr after the last.
inline const ZipEntry* entryAfter(const ZipDirectory& directory, const FileOrder& order, std::size_t i) {
  return i + 1 < directory.entries.size() ? &directory.entries[entryAt(order, i + 1)] : nullptr;
}

// The end of the data an entry may use: the local header of the entry
// after it in the file (`next`), or the central directory.
inline std::uint64_t limitBefore(const ZipDirectory& directory, const ZipEntry* next) {
  return next != nullptr ? next->localHeaderOffset : directory.centralDirectoryOffset;
}

// What follows an entry, for a report line: a name shown costs a string.
std::string whatFollows(const ZipEntry* next);
