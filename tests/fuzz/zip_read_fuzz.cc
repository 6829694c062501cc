// The archive check over any bytes. Whatever they are, the reader asks only
// for bytes inside the file, names what disagrees when it refuses, and what
// it accepts holds together: the directory ends at its end record, and each
// entry's local header, data and data descriptor lie in order before the
// next entry and the directory, each entry has a name, extra field blocks
// inside their field and, stored, one size, and each entry's name, in
// either case, finds the first entry of that name.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "zip_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes bytes{data, size};
  ZipFile file{fuzz::readChecked, &bytes, size};
  ZipDirectory directory;
  ZipDamage damage;
  if (!readZipDirectory(file, directory, damage)) {
    fuzz::check(!damage.what.empty(), "a refused archive says what disagrees");
    fuzz::check(damage.readError == 0, "reads from memory do not fail");
    return 0;
  }
  fuzz::check(directory.centralDirectoryOffset <= directory.endRecordOffset &&
                  directory.endRecordOffset - directory.centralDirectoryOffset == directory.centralDirectorySize &&
                  directory.endRecordOffset < size,
              "the central directory ends where the end record starts");
  for (const ZipEntry& e : directory.entries) {
    fuzz::check(e.localHeaderOffset + 30 + e.fileName.size() <= directory.centralDirectoryOffset,
                "each local header lies before the central directory");
    fuzz::check(!e.fileName.empty(), "each entry has a name");
    std::size_t at = 0;
    std::uint16_t id = 0;
    std::string_view field;
    while (nextExtraField(e.extraField, at, id, field)) continue;
    fuzz::check(e.extraField.size() - at < 4, "each extra field block ends inside its field");
    fuzz::check(e.compressionMethod != 0 || (e.generalPurposeFlags & 1) != 0 || e.compressedSize == e.uncompressedSize,
                "a stored entry has one size");
  }

  // Each name, in either case of A to Z, finds the first entry of that name.
  ZipNameIndex index = indexByName(directory);
  std::map<std::string, long long> firstOf;  // by the name with A to Z made a to z
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    std::string lower = directory.entries[i].fileName, upper = lower;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    long long first = firstOf.emplace(lower, (long long)i).first->second;
    fuzz::check(findByName(index, directory, lower) == first && findByName(index, directory, upper) == first,
                "a name finds the first entry of that name");
    // The later entries of the name follow the first, in directory order.
    long long at = first;
    while (at >= 0 && at < (long long)i) {
      long long next = nextOfName(index, std::size_t(at));
      fuzz::check(next > at, "the entries of a name follow in directory order");
      at = next;
    }
    fuzz::check(at == (long long)i, "every entry of a name is reached from the first");
  }

  if (!checkLocalHeaders(file, directory, damage)) {
    fuzz::check(!damage.what.empty(), "a refused archive says what disagrees");
    return 0;
  }
  std::vector<const ZipEntry*> inFileOrder;
  for (const ZipEntry& e : directory.entries) inFileOrder.push_back(&e);
  std::sort(inFileOrder.begin(), inFileOrder.end(),
            [](const ZipEntry* a, const ZipEntry* b) { return a->localHeaderOffset < b->localHeaderOffset; });
  std::uint64_t usedTo = 0;
  for (const ZipEntry* e : inFileOrder) {
    fuzz::check(usedTo <= e->localHeaderOffset, "entries do not overlap");
    fuzz::check(e->dataOffset >= e->localHeaderOffset + 30 + e->fileName.size() &&
                    e->endOffset >= e->dataOffset + e->compressedSize,
                "an entry's data follows its local header");
    fuzz::check(std::memcmp(data + e->localHeaderOffset + 30, e->fileName.data(), e->fileName.size()) == 0,
                "the local header holds the directory's name");
    std::uint64_t extraAt = e->localHeaderOffset + 30 + e->fileName.size();
    std::string_view localExtra(reinterpret_cast<const char*>(data) + extraAt, e->dataOffset - extraAt);
    std::size_t at = 0;
    std::uint16_t id = 0;
    std::string_view field;
    while (nextExtraField(localExtra, at, id, field)) continue;
    fuzz::check(localExtra.size() - at < 4, "each local extra field block ends inside its field");
    usedTo = e->endOffset;
  }
  fuzz::check(usedTo <= directory.centralDirectoryOffset, "entries end before the central directory");
  return 0;
}
