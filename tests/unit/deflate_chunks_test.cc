// The chunked deflate: what it makes inflates back to the input at every
// size around a slice or chunk boundary, the bytes are the same whatever the
// number of threads, what does not compress is stored, and a failed read
// stops the run.
#include "deflate_chunks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pkzip.h"  // deflateThreadCount: the program's choice of workers

namespace {

// Seeded test data: words of text, bytes that do not compress, and both in
// stretches that do not line up with slices or chunks.
std::string textOf(std::size_t size, unsigned seed = 1) {
  static const char* const words[] = {"the", "sysop", "board", "upload", "file", "of", "and", "door",
                                      "message", "to", "a", "caller", "ratio", "download", "in", "node"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    // Skewed toward the first words, as a language is.
    std::size_t pick = std::min(random() % 16, random() % 16);
    text += words[pick];
    text += random() % 12 == 0 ? "\r\n" : " ";
    if (random() % 50 == 0) text += std::to_string(random() % 100000);
  }
  text.resize(size);
  return text;
}

std::string randomOf(std::size_t size, unsigned seed = 2) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& ch : bytes) ch = char(random());
  return bytes;
}

std::string mixedOf(std::size_t size) {
  std::string bytes;
  for (unsigned part = 0; bytes.size() < size; ++part)
    bytes += part % 2 == 0 ? textOf(100000, part) : randomOf(70001, part);
  bytes.resize(size);
  return bytes;
}

int readFromString(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const std::string& bytes = *static_cast<const std::string*>(context);
  std::copy_n(bytes.data() + offset, size, buffer);
  return 0;
}

std::vector<DeflateInput> inputsOver(const std::vector<std::string>& files) {
  std::vector<DeflateInput> inputs;
  for (const std::string& f : files)
    inputs.push_back(DeflateInput{readFromString, const_cast<std::string*>(&f), f.size()});
  return inputs;
}

// What a run gave, entry by entry, as a writer that seeks back on a restart
// would have it in its file; `stream` is every data piece in order.
struct Deflated {
  std::vector<std::string> data;
  std::vector<DeflateResult> results;
  std::vector<bool> restarted;
  std::string stream;
  int readError = 0;
  std::size_t failedEntry = 0;
};

Deflated deflateFiles(const std::vector<std::string>& files, int threads, bool storeWhenLarger = true,
                      std::size_t memory = deflateMemory) {
  std::vector<DeflateInput> inputs = inputsOver(files);
  Deflated out;
  out.data.resize(files.size());
  out.results.resize(files.size());
  out.restarted.resize(files.size());
  DeflateRun run;
  DeflateSettings settings{threads, storeWhenLarger};
  settings.memory = memory;
  startDeflate(run, inputs, settings);
  DeflatePiece piece;
  std::size_t expected = 0;
  while (nextPiece(run, piece)) {
    switch (piece.kind) {
      case DeflatePieceKind::entryStart:
        EXPECT_EQ(expected, piece.entry);
        break;
      case DeflatePieceKind::data:
        EXPECT_EQ(expected, piece.entry);
        out.data[piece.entry].append(reinterpret_cast<const char*>(piece.bytes), piece.size);
        out.stream.append(reinterpret_cast<const char*>(piece.bytes), piece.size);
        break;
      case DeflatePieceKind::restart:
        out.data[piece.entry].clear();
        out.restarted[piece.entry] = true;
        break;
      case DeflatePieceKind::entryEnd:
        EXPECT_EQ(expected, piece.entry);
        out.results[piece.entry] = piece.result;
        ++expected;
        break;
    }
  }
  out.readError = run.readError;
  out.failedEntry = run.failedEntry;
  if (run.readError == 0) {
    EXPECT_EQ(files.size(), expected);
  }
  return out;
}

// A raw deflate stream inflated; "<damaged>" when zlib refuses it or it
// does not end where the bytes do.
std::string inflated(const std::string& deflated) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return "<damaged>";
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = uInt(deflated.size());
  char buffer[1 << 16];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  bool isWhole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return isWhole ? out : "<damaged>";
}

std::uint32_t crcOf(const std::string& bytes) {
  return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// Sizes at the edges of a trial, a slice and a chunk.
const std::size_t edgeSizes[] = {
    0, 1, 1023, 1024, 4097, 65535, 65536, 65537,
    deflateChunkSize - 1, deflateChunkSize, deflateChunkSize + 1,
    2 * deflateChunkSize + 32768, 3 * deflateChunkSize - 65536 + 5,
    4 * deflateChunkSize, 4 * deflateChunkSize + 1, 7 * deflateChunkSize - 3,
};

// The entry's data as a reader gets it: inflated, or as it is when stored.
std::string entryContent(const Deflated& r, std::size_t i) {
  return r.results[i].compressionMethod == 0 ? r.data[i] : inflated(r.data[i]);
}

TEST(DeflateChunks, EverySizeAndKindComesBackWithItsCrc) {
  struct Kind { const char* name; std::string (*make)(std::size_t); };
  const Kind kinds[] = {{"text", [](std::size_t n) { return textOf(n); }},
                        {"random", [](std::size_t n) { return randomOf(n); }},
                        {"mixed", mixedOf}};
  for (const Kind& kind : kinds) {
    std::vector<std::string> files;
    for (std::size_t size : edgeSizes) files.push_back(kind.make(size));
    for (int threads : {1, 3}) {
      for (bool store : {true, false}) {
        Deflated r = deflateFiles(files, threads, store);
        ASSERT_EQ(0, r.readError);
        for (std::size_t i = 0; i < files.size(); ++i) {
          const DeflateResult& result = r.results[i];
          SCOPED_TRACE(std::string(kind.name) + " of " + std::to_string(files[i].size()) + " bytes, " +
                       std::to_string(threads) + " threads, store " + std::to_string(store));
          EXPECT_TRUE(entryContent(r, i) == files[i]);
          EXPECT_EQ(crcOf(files[i]), result.crc32);
          EXPECT_EQ(files[i].size(), result.uncompressedSize);
          EXPECT_EQ(r.data[i].size(), result.compressedSize);
          // Stored exactly when deflate would not shrink it, if asked.
          bool shouldStore = store && result.deflatedSize >= files[i].size();
          EXPECT_EQ(shouldStore ? 0 : 8, result.compressionMethod);
          if (!shouldStore) {
            EXPECT_EQ(result.deflatedSize, result.compressedSize);
          }
          // Only an entry too long to be held is given twice.
          bool isHeld = files[i].size() <= std::max<std::size_t>(deflateHeldChunks, 2 * threads) * deflateChunkSize;
          EXPECT_EQ(shouldStore && !isHeld, bool(r.restarted[i]));
        }
      }
    }
  }
}

TEST(DeflateChunks, BytesDoNotDependOnTheNumberOfThreads) {
  std::vector<std::string> files = {mixedOf(3 * deflateChunkSize + 12345), textOf(200), randomOf(70000),
                                    textOf(deflateChunkSize * 2), "", mixedOf(900000), textOf(5000, 7)};
  for (int i = 0; i < 20; ++i) files.push_back(textOf(3000 + 1000 * i, 10 + i));
  // A board directory's many small files, some stored, between chunks: the
  // jobs kept for small files come and go among the others.
  for (int i = 0; i < 120; ++i)
    files.push_back(i % 3 == 0 ? randomOf(std::size_t(500 + 271 * i)) : textOf(std::size_t(100 + 260 * i), i));
  files.push_back(mixedOf(2 * deflateChunkSize + 7));
  Deflated one = deflateFiles(files, 1);
  for (int threads : {2, 8}) {
    Deflated several = deflateFiles(files, threads);
    EXPECT_TRUE(one.stream == several.stream) << threads << " threads";
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(one.results[i].crc32, several.results[i].crc32);
      EXPECT_EQ(one.results[i].compressionMethod, several.results[i].compressionMethod);
    }
  }
}

// The memory a run may take bounds its jobs and so the entries it holds
// whole; what each entry comes to stays the same. An entry no longer held
// comes out stored after a restart instead of at once.
TEST(DeflateChunks, WhatEachEntryHoldsDoesNotDependOnTheMemory) {
  std::vector<std::string> files = {randomOf(20 * deflateChunkSize + 5), textOf(300000), randomOf(6 * deflateChunkSize),
                                    mixedOf(3 * deflateChunkSize + 999)};
  for (int i = 0; i < 40; ++i) files.push_back(i % 4 == 0 ? randomOf(std::size_t(900 + 313 * i)) : textOf(std::size_t(200 + 700 * i), i));
  Deflated one = deflateFiles(files, 1);
  struct Case { int threads; std::size_t memory; bool isSixChunksHeld; };
  const Case cases[] = {{16, deflateMemory, true}, {16, 0, false}, {3, 0, false}, {24, deflateMemory, true}};
  for (const Case& c : cases) {
    Deflated r = deflateFiles(files, c.threads, true, c.memory);
    std::string label = std::to_string(c.threads) + " threads, memory " + std::to_string(c.memory);
    ASSERT_EQ(0, r.readError) << label;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(one.data[i] == r.data[i]) << label << ", entry " << i;
      EXPECT_EQ(one.results[i].crc32, r.results[i].crc32) << label << ", entry " << i;
      EXPECT_EQ(one.results[i].compressionMethod, r.results[i].compressionMethod) << label << ", entry " << i;
      EXPECT_EQ(one.results[i].compressedSize, r.results[i].compressedSize) << label << ", entry " << i;
    }
    EXPECT_EQ(0, r.results[2].compressionMethod) << label;
    EXPECT_EQ(!c.isSixChunksHeld, bool(r.restarted[2])) << label;
  }
}

// zlib's deflate at level 6 of the whole file in one stream: the size a
// chunked deflate gives away a little to.
std::size_t plainDeflateSize(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  std::size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

// Slices that do not compress are stored inside the stream, and the chunks
// cost little against one stream: text, random bytes and stretches of both
// that do not line up with slices come within a few per mille of zlib's
// plain deflate.
TEST(DeflateChunks, ChunksAndStoredSlicesCostLittleAgainstOneStream) {
  struct SizeCase { const char* name; std::string bytes; double most; };
  const SizeCase cases[] = {
      {"text", textOf(3 * deflateChunkSize + 1000), 1.002},
      {"random", randomOf(4 * deflateChunkSize), 1.0001},
      {"mixed", mixedOf(5 * deflateChunkSize), 1.002},
  };
  for (const SizeCase& c : cases) {
    Deflated r = deflateFiles({c.bytes}, 2, false);
    double ratio = double(r.results[0].deflatedSize) / double(plainDeflateSize(c.bytes));
    EXPECT_LE(ratio, c.most) << c.name;
  }
}

// Bytes that do not compress within a few KiB but repeat further on: copies
// of one random block, and a database of fixed records whose fields are
// random. Deflate finds the repeats in its 32 KiB window, so the slices
// must not be judged incompressible and stored.
std::string copiesOf(std::size_t period, std::size_t size) {
  std::string block = randomOf(period, unsigned(period));
  std::string bytes;
  while (bytes.size() < size) bytes += block;
  bytes.resize(size);
  return bytes;
}

std::string recordsOf(std::size_t count) {
  constexpr std::size_t recordSize = 132;
  std::string blank = randomOf(recordSize, 9);  // what an unset field holds
  std::vector<std::string> names;
  for (unsigned i = 0; i < 40; ++i) names.push_back(randomOf(25, 100 + i));
  std::mt19937 random(11);
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    std::string record = blank;
    record.replace(0, 25, names[random() % names.size()]);
    for (std::size_t at : {40, 41, 42, 43, 60, 61, 100, 101, 102, 103}) record[at] = char(random());
    bytes += record;
  }
  return bytes;
}

TEST(DeflateChunks, RepeatsFurtherApartThanATrialAreDeflated) {
  struct RepeatCase { const char* name; std::string bytes; };
  const RepeatCase cases[] = {
      {"copies 4 KiB apart", copiesOf(4 << 10, 3 * deflateChunkSize + 777)},
      {"copies 20000 bytes apart", copiesOf(20000, 4000000)},
      {"copies 31 KiB apart", copiesOf(31 << 10, 5 * deflateChunkSize)},
      {"records of 132 bytes", recordsOf(20000)},
  };
  for (const RepeatCase& c : cases) {
    Deflated one = deflateFiles({c.bytes}, 1);
    EXPECT_EQ(8, one.results[0].compressionMethod) << c.name;
    EXPECT_LT(one.results[0].compressedSize * 4, c.bytes.size()) << c.name;
    EXPECT_TRUE(entryContent(one, 0) == c.bytes) << c.name;
    Deflated several = deflateFiles({c.bytes}, 4);
    EXPECT_TRUE(one.stream == several.stream) << c.name;
  }
}

// A file that cannot be read stops the run; the entries before it came out
// whole, and destroying the run ends its workers. The failing file is a
// chunk and a bit: its first chunk reads, its second does not.
constexpr std::size_t failingFileSize = deflateChunkSize + 37856;

int failAtSecond(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  auto* bytes = static_cast<const std::string*>(context);
  if (bytes->size() == failingFileSize && offset >= deflateChunkSize) return 5;
  std::copy_n(bytes->data() + offset, size, buffer);
  return 0;
}

TEST(DeflateChunks, AFailedReadStopsTheRunWithItsError) {
  std::vector<std::string> files = {textOf(100000), textOf(failingFileSize), textOf(100000)};
  for (int threads : {1, 4}) {
    std::vector<DeflateInput> inputs = inputsOver(files);
    for (DeflateInput& in : inputs) in.readAt = failAtSecond;
    DeflateRun run;
    startDeflate(run, inputs, DeflateSettings{threads, true});
    DeflatePiece piece;
    std::size_t ended = 0;
    while (nextPiece(run, piece)) ended += piece.kind == DeflatePieceKind::entryEnd;
    EXPECT_EQ(5, run.readError) << threads;
    EXPECT_EQ(1u, run.failedEntry) << threads;
    EXPECT_LE(ended, 1u) << threads;
    EXPECT_FALSE(nextPiece(run, piece));
  }
}

std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += task.exists();
  return n;
}

// The DIR-file phase starts the archiver for one small file a thousand
// times: such a call must cost no thread.
TEST(DeflateChunks, OneSmallFileStartsNoThread) {
  std::vector<std::string> small = {textOf(2000)};
  std::vector<DeflateInput> inputs = inputsOver(small);
  std::size_t before = threadsOfThisProcess();
  {
    DeflateRun run;
    startDeflate(run, inputs, DeflateSettings{8, true});
    EXPECT_EQ(before, threadsOfThisProcess());
  }
  std::vector<std::string> large = {textOf(3 * deflateChunkSize)};
  inputs = inputsOver(large);
  DeflateRun run;
  startDeflate(run, inputs, DeflateSettings{8, true});
  EXPECT_EQ(before + 3, threadsOfThisProcess());  // one worker a chunk, no more
}

TEST(DeflateChunks, ThreadCountFollowsTheSetting) {
  const char* saved = std::getenv("KESTREL_THREADS");
  std::string keep = saved ? saved : "";
  setenv("KESTREL_THREADS", "3", 1);
  EXPECT_EQ(3, deflateThreadCount());
  setenv("KESTREL_THREADS", "1", 1);
  EXPECT_EQ(1, deflateThreadCount());
  setenv("KESTREL_THREADS", "many", 1);  // not a number: the cores
  EXPECT_GE(deflateThreadCount(), 1);
  if (saved) setenv("KESTREL_THREADS", keep.c_str(), 1);
  else unsetenv("KESTREL_THREADS");
}

}  // namespace
