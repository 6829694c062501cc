// Deflating the files of an archive on every core, as pigz does for one
// gzip stream: each file is cut into chunks of a fixed size, each chunk is
// deflated by a worker with the 32 KiB before it as preset dictionary and
// ended with a sync flush (the file's last chunk with the stream's end), and
// the caller's thread puts the pieces in order into one raw deflate stream
// per entry. Chunk boundaries and the level of each 64 KiB slice come from
// the data alone, so the bytes do not depend on the number of threads.
//
// The caller's thread reads the inputs (through DeflateInput) and takes the
// output piece by piece (nextPiece), so it can open and close its files and
// write each entry's local header where the entry starts. A bounded number of
// chunks is in flight, so memory does not grow with the files' sizes, and a
// bounded number of files is open, so the handles do not grow with the
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Each file is cut at multiples of this, and a small file is one job whole.
constexpr std::size_t deflateChunkSize = 256 << 10;
// Each slice of a file is deflated at level 6, or stored (level 0) when a
// quick trial of a few KiB of it, each sample after the 32 KiB of the file
// before it as deflate would have them, shows it does not compress.
constexpr std::size_t deflateSliceSize = 64 << 10;

// An entry of up to this many chunks is held in memory until it is known
// whether it shrinks.
constexpr std::size_t deflateHeldChunks = 4;

// The memory a run's chunk jobs may take by default, each a chunk, its
// dictionary and its output (deflateJobBytes): two jobs a worker fit in it
// up to 8 threads. With more threads the jobs are fewer than two a worker
// and the entries held whole shorter, so that the memory stays the same
// whatever the number of cores; the bytes made do not change.
constexpr std::size_t deflateJobBytes = 2 * deflateChunkSize;
constexpr std::size_t deflateMemory = 32 * deflateJobBytes;

// Copies exactly `size` bytes from `offset` of an input into `buffer`: 0, or
// the DOS error number of the failed read (a file that has shrunk is the
// caller's to report). Called on the caller's thread only, from inside
// nextPiece, never past the input's `size`: each input from its start to its
// end in order, at most deflateJobsAtMost jobs and `openFiles` inputs ahead
// of the entry being handed out, and once more from its start for a restart.
//
// An input is open, for the count of `openFiles`, from its first read until
// its entryEnd has been handed out: the caller may hold a file open in
// between and close it at the entryEnd.
using DeflateReadAt = int (*)(void* context, std::uint64_t offset, std::uint8_t* buffer,
                              std::size_t size);

// What the first read of an input returns when no handle was free to open
// it (DOS error 4, too many open files). While the run holds other inputs
// open, it reads no new one until one of those has been handed out whole,
// and then tries again; with none open the run ends on it.
constexpr int deflateNoHandle = 4;

// One file to deflate: `size` bytes, as stat gave them before the run.
struct DeflateInput {
  DeflateReadAt readAt = nullptr;
  void* context = nullptr;
  std::uint64_t size = 0;
};

struct DeflateSettings {
  int threads = 1;              // 1: everything on the caller's thread
  bool storeWhenLarger = true;  // an entry deflate would not make smaller comes out stored
  // The most inputs open at once (as DeflateReadAt counts them), whatever
  // the number of threads; 0 counts as 1. The caller's share of the limit
  // on open files: deflateFilesFor.
  std::size_t openFiles = SIZE_MAX;
  // What the chunk jobs may take, as the jobs in flight count it: a job of
  // deflateJobBytes each, at least 2 * deflateHeldChunks of them.
  std::size_t memory = deflateMemory;
};

// What one entry's data came to.
struct DeflateResult {
  std::uint16_t compressionMethod = 8;  // 8 deflated, 0 stored
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;     // the bytes given out for the entry (after a restart, since it)
  std::uint64_t uncompressedSize = 0;
  std::uint64_t deflatedSize = 0;       // what deflate made of it, kept or not
};

enum class DeflatePieceKind {
  entryStart,  // the entry's data begins after this: the place for its local header
  data,        // the next bytes of the entry's data
  restart,     // forget the entry's data given so far: it follows again, stored
  entryEnd,    // the entry is complete; `result` holds its CRC, sizes and method
};

struct DeflatePiece {
  DeflatePieceKind kind = DeflatePieceKind::entryStart;
  std::size_t entry = 0;              // index into the inputs
  const std::uint8_t* bytes = nullptr;  // data: valid until the next call of nextPiece
  std::size_t size = 0;
  DeflateResult result;               // entryEnd
};

struct DeflateWork;  // the jobs and the pool (deflate_chunks.cc)

// One run over a list of inputs. Destroying it stops and joins its workers,
// whether the run was read to its end or not.
struct DeflateRun {
  std::unique_ptr<DeflateWork> work;
  int readError = 0;           // set when nextPiece ended on a failed read
  std::size_t failedEntry = 0;  // the input whose read failed
  DeflateRun();
  ~DeflateRun();
};

// Starts deflating `inputs` in order; they and their contexts must outlive
// the run. The workers start only when there is enough to share (two chunks
// or files and 128 KiB in all), so one small file costs no thread.
void startDeflate(DeflateRun& run, const std::vector<DeflateInput>& inputs,
                  const DeflateSettings& settings);

// The next piece of output, in order: for each input an entryStart, its data
// pieces, and an entryEnd. False at the end, or when a read failed
// (`run.readError` set; nothing more comes).
//
// An entry that would not shrink (when storeWhenLarger): one of up to
// deflateHeldChunks chunks (twice the workers, when more, as far as the
// settings' memory has room for twice that many jobs) is held until that
// is known and comes out stored at once; a longer one comes out deflated and
// is then followed by a restart and its bytes read again as they are, so the
// caller seeks back to the entry's data and writes them over it. Stored
// bytes never outnumber the deflated ones they replace; the caller cuts the
// archive file at its end.
bool nextPiece(DeflateRun& run, DeflatePiece& piece);

// The most jobs (each one file's chunk or one small file) a run with that
// many threads has in flight, whatever its memory.
std::size_t deflateJobsAtMost(int threads);
// The most inputs a run with that many threads holds open at once, given
// `filesAllowed` (deflateFilesFor): one a job at most, and no more than that.
std::size_t deflateFilesAtMost(int threads, std::size_t filesAllowed);
// The handles a program holds besides the deflate's files: the standard
// ones, the archive, its new file, its lock, and the directories a look-up
// holds for a moment. Under a limit of twice this or less, half the limit.
constexpr std::size_t deflateCallerHandles = 32;
// What a limit of `openFilesLimit` open files (hostOpenFilesLimit: -1 for
// none, giving SIZE_MAX) leaves the deflate past the caller's own handles,
// at least one file: the settings' openFiles for every run of the program.
std::size_t deflateFilesFor(long long openFilesLimit);

