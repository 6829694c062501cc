// Writing the new archive: the entries that stay copied as they are, byte
// for byte, the changed files deflated after them, and a new central
// directory that lists the entries in their old order (a replaced entry
// where it was, new ones at the end) wherever their data now lies.
#include <algorithm>
#include <cstdint>

#include "host.h"
#include "pkzip_zip.h"
#include "zip_write.h"

namespace {

constexpr std::uint16_t utf8NameFlag = 0x0800;
constexpr std::uint16_t methodDeflated = 8;

// Bit 11 for a name that is UTF-8 and not plain ASCII, so that readers
// do not take it for code page 437.
bool isUtf8Beyond7Bit(const std::string& name) {
  bool isBeyond = false;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = (unsigned char)name[i];
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || (length == 2 && c < 0xC2) || i + length > name.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if (((unsigned char)name[i + k] & 0xC0) != 0x80) return false;
    if (length > 1) isBeyond = true;
    i += length;
  }
  return isBeyond;
}

// The entry of a changed file as its local header starts it: the method,
// CRC and sizes are filled in once its data is written.
ZipEntry newEntryOf(const Change& c) {
  ZipEntry e;
  e.fileName = entryNameOf(c);
  e.versionMadeBy = zipMadeByUnix;
  e.generalPurposeFlags = isUtf8Beyond7Bit(e.fileName) ? utf8NameFlag : 0;
  e.compressionMethod = methodDeflated;
  e.dosTime = c.file->dosTime;
  e.uncompressedSize = std::uint64_t(c.file->size);
  e.externalAttributes = zipExternalAttributes(c.file->mode);
  // The folder field first, where entries written before the time and owner
  // fields have it.
  const std::string& folder = *c.folder;
  if (!folder.empty() && folder.size() <= 0xFFFF - 4 - zipTimeExtraSize - zipOwnerExtraSize) {
    std::size_t n = folder.size();
    e.extraField += char(zipFolderExtraId & 0xFF);
    e.extraField += char(zipFolderExtraId >> 8);
    e.extraField += char(n & 0xFF);
    e.extraField += char(n >> 8);
    e.extraField += folder;
  }
  // The time to the second and the owner, which the DOS fields cannot hold:
  // a restore gives them back.
  appendTimeExtra(e.extraField, c.file->mtime);
  appendOwnerExtra(e.extraField, c.file->owner, c.file->group);
  return e;
}

// The entry of a changed file as written, its local header at `headerAt`:
// made again for the directory from the change and its result, so that a
// folder of a hundred thousand files does not keep an entry for each while
// their data is written.
ZipEntry writtenEntryOf(const Change& c, std::uint64_t headerAt) {
  ZipEntry e = newEntryOf(c);
  e.compressionMethod = c.result.compressionMethod;
  e.crc32 = c.result.crc32;
  e.compressedSize = c.result.compressedSize;
  e.uncompressedSize = c.result.uncompressedSize;
  e.localHeaderOffset = headerAt;
  return e;
}

WriteOutcome writeFailure(NewArchive& a) {
  WriteOutcome out;
  // A copy or a wait that a break cut short fails with the break flag set.
  if (hostBreakRequested()) {
    out.kind = WriteOutcome::interrupted;
  } else {
    out.kind = WriteOutcome::writeFailed;
    out.dosError = a.dosError;
    out.why = a.why;
  }
  dropNewArchive(a);
  return out;
}

// Copies of at least this much go on alongside the deflating of the changed
// files (given more than one core): on a first backup the upload archive
// is copied once for each upload area, while the workers wait for nothing.
constexpr std::uint64_t copyAlongsideMinimum = 4 << 20;

// The unchanged entries' bytes, in the order they lie in the old archive, a
// run of neighbours in one copy; `offsets` gets each one's new offset.
bool copyUnchanged(NewArchive& a, const ZipFile& old, const ZipDirectory& directory,
                   const std::vector<bool>& isReplaced, int threads, std::vector<std::uint64_t>& offsets) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < directory.entries.size(); ++i)
    if (!isReplaced[i]) order.push_back(i);
  // This archiver's own archives list their entries in file order: no sort.
  auto isBefore = [&](std::size_t x, std::size_t y) {
    return directory.entries[x].localHeaderOffset < directory.entries[y].localHeaderOffset;
  };
  if (!std::is_sorted(order.begin(), order.end(), isBefore)) std::stable_sort(order.begin(), order.end(), isBefore);
  std::vector<CopyRun> runs;
  std::uint64_t to = a.size;
  for (std::size_t i : order) {
    const ZipEntry& e = directory.entries[i];
    if (runs.empty() || runs.back().from + runs.back().length != e.localHeaderOffset)
      runs.push_back(CopyRun{e.localHeaderOffset, to, 0});
    offsets[i] = runs.back().to + (e.localHeaderOffset - runs.back().from);
    std::uint64_t length = e.endOffset - e.localHeaderOffset;
    runs.back().length += length;
    to += length;
  }
  bool isAlongside = to - a.size >= copyAlongsideMinimum && threads > 1;
  return runs.empty() || copyRunsIntoArchive(a, old, runs, isAlongside);
}

// The changed files deflated, each after its local header, which is built
// again over itself once the entry's CRC, sizes and method are known.
WriteOutcome deflateChanges(NewArchive& a, std::vector<Change>& changes, const DeflateShare& share,
                            std::vector<SourceFile>& sources,
                            std::vector<std::uint64_t>& headerOffsets) {
  std::vector<DeflateInput> inputs(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    sources[i].file = changes[i].file;
    sources[i].folderHandle = changes[i].folderHandle;
    inputs[i] = DeflateInput{readSourceFile, &sources[i], std::uint64_t(changes[i].file->size)};
  }
  DeflateSettings settings;
  settings.threads = share.threads;
  // The folders held for the files take their handles from the share.
  settings.openFiles = share.openFiles == SIZE_MAX ? SIZE_MAX
                       : std::max<std::size_t>(1, share.openFiles - sourceFoldersFor(share.openFiles));
  DeflateRun run;
  startDeflate(run, inputs, settings);
  std::uint64_t headerAt = 0, dataAt = 0;
  bool hasZip64Sizes = false;
  std::string header;
  ZipEntry e;  // the entry being written: they come one after another
  DeflatePiece piece;
  WriteOutcome out;
  auto fileOutcome = [&](std::size_t i) {
    WriteOutcome o;
    o.fileName = changes[i].file->name;
    o.hostPath = changes[i].file->hostPath;
    o.dosError = sources[i].dosError;
    o.kind = sources[i].hasChanged ? WriteOutcome::fileChanged : WriteOutcome::fileFailed;
    return o;
  };
  while (nextPiece(run, piece)) {
    switch (piece.kind) {
      case DeflatePieceKind::entryStart:
        if (hostBreakRequested()) return writeFailure(a);
        e = newEntryOf(changes[piece.entry]);
        headerAt = a.size;
        hasZip64Sizes = zipNeedsLocalZip64(e.uncompressedSize);
        header.clear();
        appendLocalHeader(header, e, hasZip64Sizes);
        if (!appendToArchive(a, header.data(), header.size())) return writeFailure(a);
        dataAt = a.size;
        break;
      case DeflatePieceKind::data:
        if (hostBreakRequested() || !appendToArchive(a, piece.bytes, piece.size)) return writeFailure(a);
        break;
      case DeflatePieceKind::restart:
        if (!cutArchive(a, dataAt)) return writeFailure(a);
        break;
      case DeflatePieceKind::entryEnd: {
        if (!closeSourceFile(sources[piece.entry])) {
          dropNewArchive(a);
          return fileOutcome(piece.entry);
        }
        changes[piece.entry].result = piece.result;
        headerOffsets[piece.entry] = headerAt;
        e = writtenEntryOf(changes[piece.entry], headerAt);
        header.clear();
        appendLocalHeader(header, e, hasZip64Sizes);
        if (!patchArchive(a, headerAt, header.data(), header.size())) return writeFailure(a);
        break;
      }
    }
  }
  if (run.readError != 0) {
    dropNewArchive(a);
    std::size_t i = run.failedEntry;
    if (sources[i].dosError == 0 && !sources[i].hasChanged) sources[i].dosError = run.readError;
    return fileOutcome(i);
  }
  return out;
}

WriteOutcome writeChanges(NewArchive& a, std::vector<Change>& changes, const DeflateShare& share,
                          std::vector<std::uint64_t>& headerOffsets) {
  std::vector<SourceFile> sources(changes.size());
  WriteOutcome out = deflateChanges(a, changes, share, sources, headerOffsets);
  // A run that ended early leaves files open that deflate read ahead.
  for (SourceFile& s : sources)
    if (s.handle >= 0) hostClose(s.handle);
  return out;
}

}  // namespace

WriteOutcome writeNewArchive(const ArchiveTarget& archive, const ZipFile& old, const ZipDirectory& directory,
                             std::vector<Change>& changes, const DeflateShare& share) {
  NewArchive a;
  if (hostBreakRequested()) return WriteOutcome{WriteOutcome::interrupted, "", "", 0, ""};
  if (createNewArchive(archive.hostPath, archive.exists, a) != 0) return writeFailure(a);
  std::size_t oldCount = archive.exists ? directory.entries.size() : 0;
  std::vector<bool> isReplaced(oldCount, false);
  for (const Change& c : changes) {
    if (c.index >= 0) isReplaced[std::size_t(c.index)] = true;
    for (std::size_t i : c.doubles) isReplaced[i] = true;
  }
  std::vector<std::uint64_t> offsets(oldCount, 0);
  if (oldCount > 0 && !copyUnchanged(a, old, directory, isReplaced, share.threads, offsets)) return writeFailure(a);

  std::vector<std::uint64_t> headerOffsets(changes.size(), 0);
  WriteOutcome out = writeChanges(a, changes, share, headerOffsets);
  if (out.kind != WriteOutcome::done) return out;

  // The directory: the old order, a replaced entry in its place, then the
  // new entries in the order they were chosen.
  constexpr std::size_t noChange = SIZE_MAX;
  std::vector<std::size_t> replacement(oldCount, noChange);  // the change written in an entry's place
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (changes[i].index >= 0) replacement[std::size_t(changes[i].index)] = i;
  std::uint64_t directoryAt = a.size;
  std::uint64_t count = 0;
  std::string records;
  auto addRecord = [&](const ZipEntry& e) {
    appendCentralHeader(records, e);
    ++count;
    if (records.size() < (1 << 20)) return true;
    bool isDone = appendToArchive(a, records.data(), records.size());
    records.clear();
    return isDone;
  };
  for (std::size_t i = 0; i < oldCount; ++i) {
    bool isDone;
    if (std::size_t k = replacement[i]; k != noChange) {
      isDone = addRecord(writtenEntryOf(changes[k], headerOffsets[k]));
    } else if (isReplaced[i]) {
      continue;  // a double of a file written anew in its first entry
    } else {
      ZipEntry e = directory.entries[i];
      e.localHeaderOffset = offsets[i];
      isDone = addRecord(e);
    }
    if (!isDone) return writeFailure(a);
  }
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (changes[i].index < 0 && !addRecord(writtenEntryOf(changes[i], headerOffsets[i]))) return writeFailure(a);
  if (!appendToArchive(a, records.data(), records.size())) return writeFailure(a);
  records.clear();
  appendEndRecords(records, count, directoryAt, a.size - directoryAt, {}, directory.comment);
  if (!appendToArchive(a, records.data(), records.size())) return writeFailure(a);
  if (hostBreakRequested()) return writeFailure(a);
  // The directory is in the file now: its memory, and what the deflate
  // used, go back before the read-back takes as much again.
  replacement = {};
  records = {};
  hostReturnFreeMemory();
  // What replaces the archive must read back whole, local headers and all,
  // as the next run will read it.
  ZipFile readBack;
  if (!newArchiveBytes(a, readBack)) return writeFailure(a);
  ZipDirectory check;
  ZipDamage damage;
  if (!readZipDirectory(readBack, check, damage) || !checkLocalHeaders(readBack, check, damage)) {
    if (damage.readError != 0) {
      failReadingBack(a);
      return writeFailure(a);
    }
    dropNewArchive(a);
    return WriteOutcome{WriteOutcome::readsBackDamaged, "", "", 0, damage.what};
  }
  if (commitNewArchive(a, archive.exists) != 0) {
    if (a.isNameTaken) {
      dropNewArchive(a);
      return WriteOutcome{WriteOutcome::nameTaken, "", "", 0, ""};
    }
    return writeFailure(a);
  }
  return out;
}
