// One chunk of a file deflated as a piece of its entry's raw deflate
// stream: the chunk after the 32 KiB before it (its preset dictionary),
// each 64 KiB slice at level 6 or stored as a quick trial says, ended with a
// sync flush (the file's last chunk with the stream's end). Pure: the bytes
// depend on the chunk and its dictionary alone, whichever streams deflate
// it, so the pieces of a file join up whatever the number of threads.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "deflate_chunks.h"

// What a chunk may take of the one before it: deflate's window.
constexpr std::size_t dictionarySize = 32 << 10;
// The trial deflates this much of a slice at level 1, in a few samples.
constexpr std::size_t trialSize = 4 << 10;

static_assert(deflateChunkSize % deflateSliceSize == 0, "slices must not straddle chunks");
static_assert(deflateChunkSize >= dictionarySize, "a chunk must hold the next one's dictionary");

// A job's output buffer. Its room is not zeroed when it grows: deflate
// writes each byte before it is handed out, and a page deflate never
// writes (most of the room a chunk that compresses is given) is never
// taken from the system, so the jobs in flight cost what they hold.
struct OutputBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
  std::uint8_t* data() { return bytes.get(); }
  const std::uint8_t* data() const { return bytes.get(); }
};

// A chunk's job: its input, and once deflated its output, CRC and size.
// Its buffers are kept from job to job.
struct Job {
  std::size_t entry = 0;
  bool isFirst = false;           // the entry's first chunk
  bool isLast = false;            // its last: ended with the stream's end
  std::size_t dictionary = 0;     // bytes of the previous chunk at the start of `input`
  std::size_t length = 0;         // the chunk's bytes, after the dictionary
  std::vector<std::uint8_t> input;
  OutputBytes output;
  std::size_t outputSize = 0;
  std::uint32_t crc = 0;
  std::size_t deflatedSize = 0;
  bool isDone = false;       // set by whoever deflated it (deflate_pool.cc)
  bool isSmallSlot = false;  // one of the jobs kept for small files (deflate_chunks.cc)
};

// A worker's two streams, made once and reset for each job: deflateInit
// costs more than deflating a small file.
struct Streams {
  z_stream main{};
  z_stream trial{};
  std::uint8_t trialOutput[2 * trialSize];
};

// Makes and frees a set of streams.
void openStreams(Streams& s);
void closeStreams(Streams& s);

// Deflates `job.input` (its dictionary, then its `length` bytes) into
// `job.output`, setting its outputSize, crc and deflatedSize.
void deflateJob(Streams& s, Job& job);
