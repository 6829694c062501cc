// The writer and the chunked deflate over any files. Byte 0 chooses the
// settings (bit 0: limits low enough for ZIP64 everywhere; bit 1: never fall
// back to stored; bit 2: three workers), byte 1 how often each file repeats
// its bytes (so a short input reaches past slices and chunks), byte 2 where
// the rest is cut into two files. Whatever they are, the archive passes the
// reader's full check, each entry gives back its file with its CRC, and the
// bytes are those of one thread.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deflate_chunks.h"
#include "fuzz_support.h"
#include "zip_read.h"
#include "zip_write.h"

namespace {

// `context` is the string the input was made from. The size is compared with what remains after
// `offset`, not added to it, so a huge value cannot wrap around and pass.
int readFromString(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const std::string& bytes = *static_cast<const std::string*>(context);
  fuzz::check(offset <= bytes.size() && size <= bytes.size() - offset, "reads stay inside the input");
  std::memcpy(buffer, bytes.data() + offset, size);
  return 0;
}

// Builds the archive in memory from the pieces nextPiece gives: a provisional local header, the
// data, then the header again with its final values. The inputs point into `files`, so those
// strings must stay in place until the run is over.
std::string archiveOf(const std::vector<std::string>& files, const ZipLimits& limits, const DeflateSettings& settings) {
  std::vector<DeflateInput> inputs;
  for (const std::string& f : files) inputs.push_back({readFromString, const_cast<std::string*>(&f), f.size()});
  std::vector<ZipEntry> entries(files.size());
  std::vector<bool> hasZip64Sizes(files.size());
  std::string archive;
  std::uint64_t dataOffset = 0;
  DeflateRun run;
  startDeflate(run, inputs, settings);
  DeflatePiece piece;
  std::size_t ended = 0;
  while (nextPiece(run, piece)) {
    ZipEntry& e = entries[piece.entry];
    // `ended` counts finished entries, so it is also the index of the one in progress: once entry
    // 0 has ended, only pieces of entry 1 are right.
    fuzz::check(piece.entry == ended, "pieces come entry by entry, in order");
    if (piece.kind == DeflatePieceKind::entryStart) {
      e.fileName = "FILE" + std::to_string(piece.entry);
      e.versionMadeBy = zipMadeByUnix;
      e.uncompressedSize = files[piece.entry].size();
      e.externalAttributes = zipExternalAttributes(0100644);
      // The length 5 is given because the field holds a NUL: two bytes of ID, the data size 1 as
      // 01 00, and one data byte.
      e.extraField = std::string("\x4B\x4B\x01\x00X", 5);
      e.localHeaderOffset = archive.size();
      // Decided once and kept: the compressed size is not known yet, and the header must have the
      // same length when it is built again.
      hasZip64Sizes[piece.entry] = zipNeedsLocalZip64(e.uncompressedSize, limits);
      appendLocalHeader(archive, e, hasZip64Sizes[piece.entry]);
      dataOffset = archive.size();
    } else if (piece.kind == DeflatePieceKind::data) {
      archive.append(reinterpret_cast<const char*>(piece.bytes), piece.size);
    } else if (piece.kind == DeflatePieceKind::restart) {
      // Drops the data given so far but keeps the local header, so the pieces that follow start
      // again right behind it.
      archive.resize(dataOffset);
    } else {
      e.compressionMethod = piece.result.compressionMethod;
      e.crc32 = piece.result.crc32;
      e.compressedSize = piece.result.compressedSize;
      fuzz::check(e.compressedSize == archive.size() - dataOffset, "the result counts the bytes given");
      std::string header;
      // CRC, method and compressed size are known only now. With an equal length the new header
      // overwrites the old one in place; otherwise the data behind it would shift.
      appendLocalHeader(header, e, hasZip64Sizes[piece.entry]);
      fuzz::check(header.size() == dataOffset - e.localHeaderOffset, "a local header built again keeps its length");
      archive.replace(e.localHeaderOffset, header.size(), header);
      ++ended;
    }
  }
  fuzz::check(run.readError == 0 && ended == files.size(), "every entry ends");
  std::uint64_t directoryOffset = archive.size();
  for (const ZipEntry& e : entries) appendCentralHeader(archive, e, limits);
  appendEndRecords(archive, entries.size(), directoryOffset, archive.size() - directoryOffset, limits);
  return archive;
}

std::string inflated(const std::uint8_t* data, std::size_t size, std::size_t expected) {
  z_stream z{};
  // Window bits of -15 mean raw deflate, as ZIP holds it, without a zlib header or trailer.
  inflateInit2(&z, -15);
  // The spare byte gives inflate some room even for an empty file, and lets a stream that is one
  // byte too long show up as wrong content.
  std::string out(expected + 1, '\0');
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = uInt(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int result = inflate(&z, Z_FINISH);
  fuzz::check(result == Z_STREAM_END && z.avail_in == 0, "an entry's data is one whole deflate stream");
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  ZipLimits limits = (data[0] & 1) ? ZipLimits{2, 1000} : ZipLimits{};
  DeflateSettings settings{(data[0] & 4) ? 3 : 1, (data[0] & 2) == 0};
  std::size_t repeats = 1 + data[1];
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  // 0 leaves the first file empty and 255 the second. With 10 bytes, 128 cuts at 1280 / 255 = 5,
  // and a data[1] of 3 then makes each file four copies of its 5 bytes.
  std::size_t cut = rest.size() * data[2] / 255;
  std::vector<std::string> files(2);
  for (std::size_t i = 0; i < repeats; ++i) {
    files[0] += rest.substr(0, cut);
    files[1] += rest.substr(cut);
  }
  std::string archive = archiveOf(files, limits, settings);
  ZipFile file = zipFileInMemory(archive.data(), archive.size());
  ZipDirectory directory;
  ZipDamage damage;
  fuzz::check(readZipDirectory(file, directory, damage) && checkLocalHeaders(file, directory, damage),
              "the archive passes the full check");
  fuzz::check(directory.entries.size() == files.size(), "every file has its entry");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ZipEntry& e = directory.entries[i];
    const std::uint8_t* at = reinterpret_cast<const std::uint8_t*>(archive.data()) + e.dataOffset;
    std::string content = e.compressionMethod == 0 ? std::string(reinterpret_cast<const char*>(at), e.compressedSize)
                                                   : inflated(at, e.compressedSize, files[i].size());
    fuzz::check(content == files[i], "an entry gives back its file");
    fuzz::check(e.crc32 == crc32(0, reinterpret_cast<const Bytef*>(files[i].data()), uInt(files[i].size())),
                "an entry's CRC is its file's");
    // An empty file is excepted because even an empty deflate stream takes some bytes. With
    // storing off the method must be 8, however much the data grew.
    fuzz::check(settings.storeWhenLarger ? e.compressedSize <= files[i].size() || files[i].empty()
                                         : e.compressionMethod == 8,
                "an entry that would not shrink is stored, when asked");
  }
  if (settings.threads > 1)
    fuzz::check(archive == archiveOf(files, limits, DeflateSettings{1, settings.storeWhenLarger}),
                "the bytes do not depend on the number of threads");
  return 0;
}
