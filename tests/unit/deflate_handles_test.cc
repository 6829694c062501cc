// The chunked deflate's open files: a run holds no more inputs open than its
// settings allow, however many threads it has; an input that finds no handle
// free waits for one the run itself holds; and the bytes never depend on
// either.
#include "deflate_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The handles a process has: `size` at most (SIZE_MAX: as many as wanted),
// taken by the inputs as they are first read, given back at their entryEnd.
struct Table {
  std::size_t size = SIZE_MAX;
  std::size_t inUse = 0;
  std::size_t mostInUse = 0;
};

struct Input {
  const std::string* bytes = nullptr;
  Table* table = nullptr;
  bool isOpen = false;
};

int readInput(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  Input& in = *static_cast<Input*>(context);
  if (!in.isOpen) {
    if (in.table->inUse >= in.table->size) return deflateNoHandle;
    in.isOpen = true;
    in.table->mostInUse = std::max(in.table->mostInUse, ++in.table->inUse);
  }
  std::copy_n(in.bytes->data() + offset, size, buffer);
  return 0;
}

std::string bytesOf(std::size_t size, unsigned seed, bool isRandom) {
  std::mt19937 random(seed);
  std::string s;
  while (s.size() < size) s += isRandom ? std::string(1, char(random())) : "FILE" + std::to_string(random() % 9999) + " ";
  s.resize(size);
  return s;
}

// Many small files as a board has them, and a few across several chunks,
// one of them random so that it comes out stored.
std::vector<std::string> boardFiles() {
  std::vector<std::string> files;
  for (unsigned i = 0; i < 120; ++i) files.push_back(bytesOf(100 + 131 * (i % 50), i, i % 17 == 3));
  files.insert(files.begin() + 10, bytesOf(3 * deflateChunkSize + 7, 1000, false));
  files.insert(files.begin() + 40, bytesOf(5 * deflateChunkSize - 3, 1001, true));
  files.insert(files.begin() + 41, std::string());
  files.insert(files.begin() + 90, bytesOf(2 * deflateChunkSize, 1002, false));
  return files;
}

struct Outcome {
  std::string stream;  // each entry's data as a writer that seeks back on a restart keeps it
  std::vector<DeflateResult> results;
  int readError = 0;
  std::size_t failedEntry = 0;
  std::size_t mostOpen = 0;
};

Outcome deflateWith(const std::vector<std::string>& files, int threads, std::size_t openFiles, Table table) {
  std::vector<Input> contexts(files.size());
  std::vector<DeflateInput> inputs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    contexts[i] = Input{&files[i], &table, false};
    inputs.push_back(DeflateInput{readInput, &contexts[i], files[i].size()});
  }
  DeflateSettings settings{threads, true};
  settings.openFiles = openFiles;
  DeflateRun run;
  startDeflate(run, inputs, settings);
  Outcome out;
  std::string entry;
  DeflatePiece piece;
  while (nextPiece(run, piece)) {
    if (piece.kind == DeflatePieceKind::data) entry.append(reinterpret_cast<const char*>(piece.bytes), piece.size);
    if (piece.kind == DeflatePieceKind::restart) entry.clear();
    if (piece.kind != DeflatePieceKind::entryEnd) continue;
    out.stream += entry;
    entry.clear();
    out.results.push_back(piece.result);
    Input& in = contexts[piece.entry];
    if (in.isOpen) --table.inUse;
    in.isOpen = false;
  }
  out.readError = run.readError;
  out.failedEntry = run.failedEntry;
  out.mostOpen = table.mostInUse;
  return out;
}

bool sameResults(const Outcome& a, const Outcome& b) {
  if (a.results.size() != b.results.size()) return false;
  for (std::size_t i = 0; i < a.results.size(); ++i) {
    const DeflateResult& x = a.results[i];
    const DeflateResult& y = b.results[i];
    if (x.compressionMethod != y.compressionMethod || x.crc32 != y.crc32 || x.compressedSize != y.compressedSize ||
        x.uncompressedSize != y.uncompressedSize)
      return false;
  }
  return true;
}

}  // namespace

TEST(DeflateHandles, OpenFilesStayWithinTheSettingOrTheTableAndTheBytesStayTheSame) {
  std::vector<std::string> files = boardFiles();
  Outcome reference = deflateWith(files, 1, SIZE_MAX, Table{});
  ASSERT_EQ(0, reference.readError);
  ASSERT_EQ(files.size(), reference.results.size());

  struct Case {
    int threads;
    std::size_t openFiles;  // the setting
    std::size_t table;      // the handles there are: fewer than the setting counts on
    std::size_t mostOpen;
  };
  const Case cases[] = {
      {64, 1, SIZE_MAX, 1},  {64, 3, SIZE_MAX, 3}, {8, 20, SIZE_MAX, 20}, {1, 2, SIZE_MAX, 2},
      {64, SIZE_MAX, 1, 1},  {64, SIZE_MAX, 5, 5}, {8, 40, 2, 2},
      {64, 0, SIZE_MAX, 1},  // none asked: one still opens
  };
  for (const Case& c : cases) {
    Table table;
    table.size = c.table;
    Outcome out = deflateWith(files, c.threads, c.openFiles, table);
    auto count = [](std::size_t n) { return n == SIZE_MAX ? std::string("any") : std::to_string(n); };
    std::string label = std::to_string(c.threads) + " threads, " + count(c.openFiles) + " files, table of " +
                        count(c.table);
    EXPECT_EQ(0, out.readError) << label;
    EXPECT_LE(out.mostOpen, c.mostOpen) << label;
    EXPECT_TRUE(out.stream == reference.stream) << label << ": the bytes differ";
    EXPECT_TRUE(sameResults(out, reference)) << label;
  }
}

TEST(DeflateHandles, NoHandleAndNoFileOfItsOwnToWaitForEndsTheRun) {
  std::vector<std::string> files = boardFiles();
  for (int threads : {1, 8}) {
    Table none;
    none.size = 0;
    Outcome out = deflateWith(files, threads, SIZE_MAX, none);
    EXPECT_EQ(deflateNoHandle, out.readError) << threads;
    EXPECT_EQ(0u, out.failedEntry) << threads;
    EXPECT_TRUE(out.results.empty()) << threads;
  }
}
