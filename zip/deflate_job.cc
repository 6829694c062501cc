// The per-chunk deflate: the level of each slice chosen by a trial, and
// the chunk deflated after its dictionary with the stream reset first.
#include "deflate_job.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr int deflateLevel = 6;
constexpr std::size_t trialSamples = 4;  // the trial's trialSize bytes, in this many pieces
// A slice shorter than this is too short for a trial to say anything (its
// own overhead would call it incompressible): it is deflated.
constexpr std::size_t trialMinimum = 4 << 10;
// Deflate is given this much room at a time: stored blocks come out at
// most this long, 5 bytes of header to each.
constexpr std::size_t outputStep = 64 << 10;

}  // namespace

void openStreams(Streams& s) {
  // A raw stream (negative window bits): the ZIP entry holds no zlib header.
  // Out of memory here is out of memory anywhere.
  if (deflateInit2(&s.main, deflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
      deflateInit2(&s.trial, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
}

void closeStreams(Streams& s) {
  deflateEnd(&s.main);
  deflateEnd(&s.trial);
}

namespace {

// Points the stream at exactly `room` bytes after what `job.output` holds,
// growing it as needed. Exactly: deflate cuts stored blocks to the room it
// is given, so room that depended on the buffer's past (it is kept from job
// to job) would make the bytes depend on which worker ran the job.
void giveRoom(z_stream& s, Job& job, std::size_t room) {
  OutputBytes& out = job.output;
  if (out.capacity - job.outputSize < room) {
    // Room for a chunk that does not compress at the least, so that a
    // chunk's output is seldom copied as deflate fills it.
    std::size_t capacity = std::max(job.outputSize + room, deflateChunkSize + deflateChunkSize / 64 + 2 * outputStep);
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[capacity]);  // left uninitialised: deflate fills it
    if (job.outputSize > 0) std::memcpy(bytes.get(), out.data(), job.outputSize);
    out.bytes = std::move(bytes);
    out.capacity = capacity;
  }
  s.next_out = job.output.data() + job.outputSize;
  s.avail_out = uInt(room);
}

void tookRoom(z_stream& s, Job& job) { job.outputSize = std::size_t(s.next_out - job.output.data()); }

// Deflates what the stream holds with `flush` until it has taken all input
// and, for a flush, given out everything: deflate asks to be called again
// for as long as it filled the output.
void deflateAll(z_stream& s, Job& job, int flush) {
  for (;;) {
    giveRoom(s, job, outputStep);
    int result = deflate(&s, flush);
    tookRoom(s, job);
    if (result == Z_STREAM_END) return;
    if (result == Z_STREAM_ERROR) std::abort();  // our own mistake with the stream
    if (flush != Z_FINISH && s.avail_in == 0 && s.avail_out != 0) return;
  }
}

// Changing the level ends the block in progress, for which deflateParams
// needs room; it says so by Z_BUF_ERROR.
void setLevel(z_stream& s, Job& job, int level) {
  for (std::size_t room = outputStep;; room *= 2) {
    giveRoom(s, job, room);
    int result = deflateParams(&s, level, Z_DEFAULT_STRATEGY);
    tookRoom(s, job);
    if (result == Z_OK) return;
    if (result != Z_BUF_ERROR) std::abort();
  }
}

// Whether `length` bytes at level 1 save less than 1/32: compressed data.
// The `history` bytes before them (up to 32 KiB) go in first as the
// dictionary, as the main stream has them in its window: a file of fixed
// records or of copies repeats further apart than a sample is long, and
// only with what came before does the sample find those repeats.
bool isIncompressible(Streams& s, const std::uint8_t* bytes, std::size_t length, std::size_t history) {
  deflateReset(&s.trial);
  if (history > 0) deflateSetDictionary(&s.trial, bytes - history, uInt(history));
  s.trial.next_in = const_cast<std::uint8_t*>(bytes);
  s.trial.avail_in = uInt(length);
  s.trial.next_out = s.trialOutput;
  s.trial.avail_out = sizeof s.trialOutput;
  deflate(&s.trial, Z_FINISH);
  std::size_t deflated = sizeof s.trialOutput - s.trial.avail_out;
  return deflated * 32 >= length * 31;
}

// Level 0 for a slice of which no sample compresses, else 6. The samples
// are spread from its first bytes to its last: a slice may hold the end of
// one file inside another (or a header that compresses), and storing
// compressible bytes costs far more than deflating a few KiB of compressed
// ones. `history` bytes of the file come before the slice in memory.
int sliceLevel(Streams& s, const std::uint8_t* slice, std::size_t length, std::size_t history) {
  if (length < trialMinimum) return deflateLevel;
  std::size_t sample = trialSize / trialSamples;
  for (std::size_t i = 0; i < trialSamples; ++i) {
    std::size_t at = i * (length - sample) / (trialSamples - 1);
    if (!isIncompressible(s, slice + at, sample, std::min(dictionarySize, history + at))) return deflateLevel;
  }
  return 0;
}

}  // namespace

// The job's chunk as one piece of its entry's stream. The stream is reset
// and its level set before the dictionary goes in, so nothing of the
// worker's previous job is left in it: the output depends on the chunk and
// its dictionary alone, whichever worker deflates it.
void deflateJob(Streams& s, Job& job) {
  const std::uint8_t* chunk = job.input.data() + job.dictionary;
  job.crc = std::uint32_t(crc32(0, chunk, uInt(job.length)));
  job.outputSize = 0;
  z_stream& z = s.main;
  deflateReset(&z);
  std::size_t sliceEnd = std::min(job.length, deflateSliceSize);
  setLevel(z, job, sliceLevel(s, chunk, sliceEnd, job.dictionary));
  if (job.dictionary > 0) deflateSetDictionary(&z, job.input.data(), uInt(job.dictionary));
  for (std::size_t at = 0; at < job.length; at = sliceEnd) {
    sliceEnd = std::min(job.length, at + deflateSliceSize);
    if (at > 0) setLevel(z, job, sliceLevel(s, chunk + at, sliceEnd - at, job.dictionary + at));
    z.next_in = const_cast<std::uint8_t*>(chunk + at);
    z.avail_in = uInt(sliceEnd - at);
    deflateAll(z, job, Z_NO_FLUSH);
  }
  // A sync flush ends the chunk on a byte boundary with an empty stored
  // block, so the next chunk's bytes follow it as they are.
  deflateAll(z, job, job.isLast ? Z_FINISH : Z_SYNC_FLUSH);
  job.deflatedSize = job.outputSize;
}

