// The chunked deflate against zlib's plain deflate of one stream a file, on
// one or many files: wall time, speed, compressed size and peak memory.
//   deflate_bench plain FILE...     zlib level 6, one stream a file, one thread
//   deflate_bench THREADS FILE...   the chunked deflate on THREADS workers
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deflate_chunks.h"

namespace {

// Loops because pread may return fewer bytes than asked. Any error, or the file ending before
// `size` bytes have come, gives 30; 0 means the buffer is full. The offset is passed on each call,
// so the descriptor's own position is neither used nor moved.
int readAt(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  int fd = *static_cast<int*>(context);
  while (size > 0) {
    ssize_t got = pread(fd, buffer, size, off_t(offset));
    if (got <= 0) return 30;
    buffer += got;
    offset += std::uint64_t(got);
    size -= std::size_t(got);
  }
  return 0;
}

// One file in one stream, read in 1 MiB blocks.
std::uint64_t plainDeflate(int fd) {
  z_stream z{};
  // The negative window size asks for raw deflate with a 32 KiB window, so no zlib header or
  // checksum is counted in the total.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> in(1 << 20), out(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t got = read(fd, in.data(), in.size());
    int flush = got <= 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = uInt(got > 0 ? got : 0);
    int result;
    // A full output block may mean deflate still holds output or unread input, so it is called
    // again until room is left over; only then may `in` be refilled.
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      result = deflate(&z, flush);
      total += out.size() - z.avail_out;
    } while (z.avail_out == 0);
    if (result == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: deflate_bench plain|THREADS FILE...\n");
    return 2;
  }
  std::vector<int> fds;
  std::vector<DeflateInput> inputs;
  std::uint64_t total = 0;
  // All files are opened before any address in `fds` is taken: a later push_back could move the
  // elements and leave the `inputs` contexts dangling.
  for (int i = 2; i < argc; ++i) fds.push_back(open(argv[i], O_RDONLY));
  for (int i = 2; i < argc; ++i) {
    struct stat st;
    if (fds[i - 2] < 0 || fstat(fds[i - 2], &st) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    inputs.push_back({readAt, &fds[i - 2], std::uint64_t(st.st_size)});
    total += std::uint64_t(st.st_size);
  }
  auto start = std::chrono::steady_clock::now();
  std::uint64_t compressed = 0;
  std::string what = argv[1];
  if (what == "plain") {
    for (int fd : fds) compressed += plainDeflate(fd);
  } else {
    DeflateRun run;
    startDeflate(run, inputs, DeflateSettings{std::atoi(argv[1]), true});
    DeflatePiece piece;
    std::uint64_t entry = 0;
    while (nextPiece(run, piece)) {
      // A restart discards what the entry has counted so far: data 100, restart, data 60, entryEnd
      // adds 60, not 160.
      if (piece.kind == DeflatePieceKind::restart) entry = 0;
      if (piece.kind == DeflatePieceKind::data) entry += piece.size;
      if (piece.kind == DeflatePieceKind::entryEnd) {
        compressed += entry;
        entry = 0;
      }
    }
    if (run.readError != 0) {
      std::fprintf(stderr, "read error %d\n", run.readError);
      return 1;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The peak covers the whole process, so the two methods need separate runs to be compared.
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Speed is input bytes, in millions per second; the ratio is compressed over input, so 0.2500
  // means a quarter of the size.
  std::printf("%s, %zu files: %.3f s, %.1f MB/s, %llu -> %llu bytes (%.4f), peak RSS %ld kB\n", what.c_str(),
              inputs.size(), seconds, double(total) / seconds / 1e6, (unsigned long long)total,
              (unsigned long long)compressed, double(compressed) / double(total), usage.ru_maxrss);
  return 0;
}
