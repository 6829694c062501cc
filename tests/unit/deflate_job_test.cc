// The per-chunk deflate on its own: a file's chunks, each deflated after the
// 32 KiB before it, join into one raw deflate stream of the file; the bytes
// of a chunk do not depend on what its streams deflated before; what does
// not compress comes out no larger than stored.
#include "deflate_job.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> textBytes(std::size_t n, unsigned seed) {
  static const char* const words[] = {"sysop ", "upload ", "BBS ", "file ", "area ", "door\r\n", "message "};
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out;
  while (out.size() < n) {
    const char* w = words[random() % 7];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out(n);
  for (std::uint8_t& b : out) b = std::uint8_t(random());
  return out;
}

// Text with a stretch of random bytes in the middle, so that slices of one
// chunk get different levels.
std::vector<std::uint8_t> mixedBytes(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> out = textBytes(n, seed);
  std::vector<std::uint8_t> noise = randomBytes(n / 3, seed + 1);
  std::copy(noise.begin(), noise.end(), out.begin() + std::ptrdiff_t(n / 3));
  return out;
}

// The chunk of `file` at `at` as deflateChunks cuts it, with its dictionary.
Job jobOf(const std::vector<std::uint8_t>& file, std::size_t at) {
  Job job;
  job.isFirst = at == 0;
  job.length = std::min(deflateChunkSize, file.size() - at);
  job.isLast = at + job.length == file.size();
  job.dictionary = std::min(at, dictionarySize);
  job.input.assign(file.begin() + std::ptrdiff_t(at - job.dictionary),
                   file.begin() + std::ptrdiff_t(at + job.length));
  return job;
}

std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& stream, std::size_t size) {
  std::vector<std::uint8_t> out(size + 1);
  z_stream z{};
  EXPECT_EQ(Z_OK, inflateInit2(&z, -15));
  z.next_in = const_cast<std::uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&z, Z_FINISH));
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

TEST(DeflateJob, ChunksJoinIntoTheFileWhateverTheStreamsDidBefore) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      {"text over three chunks", textBytes(2 * deflateChunkSize + 1000, 1)},
      {"random bytes over two chunks", randomBytes(deflateChunkSize + deflateSliceSize + 7, 2)},
      {"text and random bytes in one chunk", mixedBytes(deflateChunkSize, 3)},
      {"a small file", textBytes(5000, 4)},
  };
  Streams fresh, used;
  openStreams(fresh);
  openStreams(used);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> stream;
    for (std::size_t at = 0; at < c.file.size(); at += deflateChunkSize) {
      // The second set of streams deflates something else first.
      Job other = jobOf(randomBytes(3000, unsigned(at)), 0);
      deflateJob(used, other);
      Job a = jobOf(c.file, at);
      Job b = jobOf(c.file, at);
      deflateJob(fresh, a);
      deflateJob(used, b);
      std::vector<std::uint8_t> bytesA(a.output.data(), a.output.data() + a.outputSize);
      std::vector<std::uint8_t> bytesB(b.output.data(), b.output.data() + b.outputSize);
      EXPECT_EQ(bytesA, bytesB) << "chunk at " << at;
      EXPECT_EQ(a.deflatedSize, a.outputSize);
      const std::uint8_t* chunk = c.file.data() + at;
      EXPECT_EQ(std::uint32_t(crc32(0, chunk, uInt(a.length))), a.crc);
      // Stored slices cost 5 bytes a block of 64 KiB at most, and the sync
      // flush's empty block 5.
      EXPECT_LE(a.outputSize, a.length + 5 * (a.length / (64 << 10) + 2));
      stream.insert(stream.end(), bytesA.begin(), bytesA.end());
    }
    EXPECT_EQ(c.file, inflated(stream, c.file.size()));
  }
  closeStreams(fresh);
  closeStreams(used);
}

}  // namespace
