// The chunked deflate's caller side: the chunks read into jobs
// (deflate_job.h) in order, queued to the pool (deflate_pool.h), and the
// jobs' output handed out in order, each entry's pieces joined into one
// stream. A job owns its input and output.
#include "deflate_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <deque>

#include "deflate_job.h"
#include "deflate_pool.h"

namespace {

// Below this much in all, starting threads costs more than they save.
constexpr std::uint64_t sharedMinimum = 128 << 10;
// A file no longer than this may take one of the jobs kept for small files.
constexpr std::size_t smallFileSize = 32 << 10;

}  // namespace

struct DeflateWork {
  const std::vector<DeflateInput>* inputs = nullptr;
  DeflateSettings settings;
  std::size_t window = 1;     // jobs read ahead of the one being handed out
  std::size_t holdLimit = 1;  // the most chunks of an entry held whole
  // Inputs read from and not yet handed out whole, and the most of them at
  // once: the caller holds a file open for each.
  std::size_t filesOpen = 0;
  std::size_t filesAtMost = 1;

  // The reading side: the next chunk to read, and the last 32 KiB read of
  // the entry, the next chunk's dictionary.
  std::size_t readEntry = 0;
  std::uint64_t readOffset = 0;
  std::vector<std::uint8_t> tail;

  // The jobs in order: the front one is handed out next. Finished jobs are
  // kept for their buffers.
  std::deque<Job*> inOrder;
  std::vector<Job*> spare;       // for any chunk
  std::vector<Job*> spareSmall;  // for a small file only, so their buffers stay small
  std::vector<Job> jobs;  // fixed once the run starts: the queue points into it

  // The handing-out side: where the front job stands, and the entry so far.
  bool frontAnnounced = false;  // its entryStart given
  bool frontGiven = false;      // its data given
  bool isEntryStored = false;   // the entry, held whole, comes out stored
  bool isEntryHeld = false;     // the entry was held whole and decided before its data went out
  std::uint32_t entryCrc = 0;
  std::uint64_t entryDeflated = 0;
  std::uint64_t entryLength = 0;
  // Set while an entry that would not shrink is read again as it is.
  bool isRestoring = false;
  std::size_t restoreEntry = 0;
  std::uint64_t restoreOffset = 0;
  std::uint32_t restoreCrc = 0;
  std::vector<std::uint8_t> restoreBuffer;
  bool restartGiven = false;

  DeflatePool pool;
};

namespace {

std::uint64_t chunksOf(std::uint64_t size) {
  return size == 0 ? 1 : (size + deflateChunkSize - 1) / deflateChunkSize;
}

// Reads the next chunk into a spare job and queues it (or, with no pool,
// deflates it here). False when every input has been read, or on a failed
// read (`run.readError` set).
bool readNextJob(DeflateRun& run) {
  DeflateWork& w = *run.work;
  const std::vector<DeflateInput>& inputs = *w.inputs;
  if (w.readEntry >= inputs.size()) return false;
  const DeflateInput& in = inputs[w.readEntry];
  bool opensFile = w.readOffset == 0;
  if (opensFile && w.filesOpen >= w.filesAtMost) return false;
  std::size_t length = std::size_t(std::min<std::uint64_t>(deflateChunkSize, in.size - w.readOffset));
  std::vector<Job*>& from = length <= smallFileSize && !w.spareSmall.empty() ? w.spareSmall : w.spare;
  if (from.empty()) return false;
  Job* job = from.back();
  from.pop_back();
  job->entry = w.readEntry;
  job->isFirst = w.readOffset == 0;
  job->length = length;
  job->isLast = w.readOffset + job->length == in.size;
  job->dictionary = job->isFirst ? 0 : w.tail.size();
  job->isDone = false;
  job->input.resize(job->dictionary + job->length);
  std::copy(w.tail.begin(), w.tail.begin() + std::ptrdiff_t(job->dictionary), job->input.begin());
  int error = job->length == 0 ? 0 : in.readAt(in.context, w.readOffset, job->input.data() + job->dictionary, job->length);
  if (error != 0) {
    from.push_back(job);
    // Something outside the run took the handles it counted on: it waits
    // for one of its own files to be closed, and keeps below that from now.
    if (error == deflateNoHandle && opensFile && w.filesOpen > 0) {
      w.filesAtMost = w.filesOpen;
      return false;
    }
    run.readError = error;
    run.failedEntry = w.readEntry;
    return false;
  }
  if (opensFile) ++w.filesOpen;
  std::size_t keep = std::min(dictionarySize, job->length);
  w.tail.assign(job->input.end() - std::ptrdiff_t(keep), job->input.end());
  w.readOffset += job->length;
  if (job->isLast) {
    ++w.readEntry;
    w.readOffset = 0;
    w.tail.clear();
  }
  w.inOrder.push_back(job);
  queueJob(w.pool, *job);
  return true;
}

// At the front job's entry's first chunk: when all its chunks are read in
// (it is short enough), waits for them and decides whether the entry comes
// out stored; a longer entry is decided at its end, by a restart.
void decideEntry(DeflateWork& w) {
  const Job& first = *w.inOrder.front();
  std::uint64_t size = (*w.inputs)[first.entry].size;
  std::size_t chunks = std::size_t(chunksOf(size));
  w.isEntryStored = false;
  w.isEntryHeld = chunks <= w.holdLimit && chunks <= w.inOrder.size();
  if (!w.isEntryHeld || !w.settings.storeWhenLarger) return;
  std::uint64_t deflated = 0;
  for (std::size_t i = 0; i < chunks; ++i) {
    waitFor(w.pool, *w.inOrder[i]);
    deflated += w.inOrder[i]->deflatedSize;
  }
  w.isEntryStored = deflated >= size;
}

DeflatePiece dataPiece(std::size_t entry, const std::uint8_t* bytes, std::size_t size) {
  DeflatePiece piece;
  piece.kind = DeflatePieceKind::data;
  piece.entry = entry;
  piece.bytes = bytes;
  piece.size = size;
  return piece;
}

DeflatePiece endPiece(std::size_t entry, const DeflateResult& result) {
  DeflatePiece piece;
  piece.kind = DeflatePieceKind::entryEnd;
  piece.entry = entry;
  piece.result = result;
  return piece;
}

// The next piece of an entry that is read again to be stored.
bool nextRestoredPiece(DeflateRun& run, DeflatePiece& piece) {
  DeflateWork& w = *run.work;
  const DeflateInput& in = (*w.inputs)[w.restoreEntry];
  if (!w.restartGiven) {
    w.restartGiven = true;
    piece = DeflatePiece{};
    piece.kind = DeflatePieceKind::restart;
    piece.entry = w.restoreEntry;
    return true;
  }
  if (w.restoreOffset < in.size) {
    std::size_t length = std::size_t(std::min<std::uint64_t>(deflateChunkSize, in.size - w.restoreOffset));
    w.restoreBuffer.resize(deflateChunkSize);
    int error = in.readAt(in.context, w.restoreOffset, w.restoreBuffer.data(), length);
    if (error != 0) {
      run.readError = error;
      run.failedEntry = w.restoreEntry;
      return false;
    }
    w.restoreCrc = std::uint32_t(crc32(w.restoreCrc, w.restoreBuffer.data(), uInt(length)));
    w.restoreOffset += length;
    piece = dataPiece(w.restoreEntry, w.restoreBuffer.data(), length);
    return true;
  }
  // The bytes read again are what the entry holds, so their CRC is its CRC,
  // even if the file changed in between.
  DeflateResult result;
  result.compressionMethod = 0;
  result.crc32 = w.restoreCrc;
  result.compressedSize = in.size;
  result.uncompressedSize = in.size;
  result.deflatedSize = w.entryDeflated;
  w.isRestoring = false;
  w.restoreBuffer = {};
  --w.filesOpen;
  piece = endPiece(w.restoreEntry, result);
  return true;
}

// The most chunks of an entry held whole, the jobs for any chunk, and the
// jobs for small files too.
std::size_t heldChunks(std::size_t threads) { return std::max(deflateHeldChunks, 2 * threads); }

std::size_t chunkJobs(std::size_t threads) {
  return threads == 1 ? heldChunks(threads) : heldChunks(threads) + 2 * threads;
}

}  // namespace

std::size_t deflateJobsAtMost(int threads) {
  std::size_t n = std::size_t(std::max(1, threads));
  std::size_t small = n == 1 ? 0 : std::min<std::size_t>(6 * n, 64);
  return chunkJobs(n) + small;
}

std::size_t deflateFilesAtMost(int threads, std::size_t filesAllowed) {
  return std::min(deflateJobsAtMost(threads), filesAllowed);
}

std::size_t deflateFilesFor(long long openFilesLimit) {
  if (openFilesLimit < 0) return SIZE_MAX;
  // Under a tight limit the program's own handles are fewer than the
  // allowance (a handful while the files are read): half the limit
  // still leaves them room, and a file that finds no handle free waits
  // for one of deflate's own to be closed.
  std::size_t limit = std::size_t(openFilesLimit);
  std::size_t held = limit > 2 * deflateCallerHandles ? deflateCallerHandles : limit / 2;
  return std::max<std::size_t>(1, limit - held);
}

namespace {

void endWork(std::unique_ptr<DeflateWork>& work) {
  if (!work) return;
  stopPool(work->pool);
  work.reset();
}

}  // namespace

DeflateRun::DeflateRun() = default;

DeflateRun::~DeflateRun() { endWork(work); }

void startDeflate(DeflateRun& run, const std::vector<DeflateInput>& inputs, const DeflateSettings& settings) {
  endWork(run.work);
  run.readError = 0;
  run.failedEntry = 0;
  run.work = std::make_unique<DeflateWork>();
  DeflateWork& w = *run.work;
  w.inputs = &inputs;
  w.settings = settings;
  w.filesAtMost = std::max<std::size_t>(1, settings.openFiles);
  std::uint64_t chunks = 0;
  std::uint64_t bytes = 0;
  for (const DeflateInput& in : inputs) {
    chunks += chunksOf(in.size);
    bytes += in.size;
  }
  std::size_t threads = std::size_t(std::max(1, settings.threads));
  if (threads > 1 && chunks >= 2 && bytes >= sharedMinimum) threads = std::size_t(std::min<std::uint64_t>(threads, chunks));
  else threads = 1;
  // Two jobs a worker keep every worker busy while the caller's thread
  // hands out the front one and reads the next; more would only hold memory.
  // An entry held whole takes up to holdLimit of them while it waits for its
  // last chunk, so the window has room for both: without it the workers
  // stood idle behind each held entry of a board's many small files.
  // Past the memory they may take, fewer jobs, and entries held whole up to
  // half of them: more threads than cores is where that happens, and there
  // a job waiting for each worker keeps the cores busy.
  std::size_t byMemory = std::max(2 * deflateHeldChunks, settings.memory / deflateJobBytes);
  w.window = std::min(chunkJobs(threads), byMemory);
  w.holdLimit = w.window < chunkJobs(threads) ? std::min(heldChunks(threads), w.window / 2) : heldChunks(threads);
  // A board's many small files are a job each: with room for only two a
  // worker, the workers run dry whenever the caller's thread waits for a
  // core to hand out the next ones. Jobs kept for small files only, whose
  // buffers never grow past one, give them that room at little memory.
  w.jobs.resize(w.window + deflateJobsAtMost(int(threads)) - chunkJobs(threads));
  for (std::size_t i = 0; i < w.jobs.size(); ++i) {
    Job& job = w.jobs[i];
    job.isSmallSlot = i >= w.window;
    (job.isSmallSlot ? w.spareSmall : w.spare).push_back(&job);
  }
  startPool(w.pool, threads);
}

bool nextPiece(DeflateRun& run, DeflatePiece& piece) {
  if (!run.work || run.readError != 0) return false;
  DeflateWork& w = *run.work;
  if (w.isRestoring) return nextRestoredPiece(run, piece);
  while (readNextJob(run)) {
  }
  if (run.readError != 0) return false;
  if (w.inOrder.empty()) return false;
  Job& job = *w.inOrder.front();
  if (!w.frontAnnounced) {
    w.frontAnnounced = true;
    if (job.isFirst) {
      w.entryCrc = 0;
      w.entryDeflated = 0;
      w.entryLength = 0;
      piece = DeflatePiece{};
      piece.kind = DeflatePieceKind::entryStart;
      piece.entry = job.entry;
      return true;
    }
  }
  if (!w.frontGiven) {
    w.frontGiven = true;
    if (job.isFirst) decideEntry(w);
    waitFor(w.pool, job);
    w.entryCrc = std::uint32_t(crc32_combine(w.entryCrc, job.crc, z_off_t(job.length)));
    w.entryDeflated += job.deflatedSize;
    w.entryLength += job.length;
    const std::uint8_t* bytes = w.isEntryStored ? job.input.data() + job.dictionary : job.output.data();
    std::size_t size = w.isEntryStored ? job.length : job.outputSize;
    if (size > 0) {
      piece = dataPiece(job.entry, bytes, size);
      return true;
    }
  }
  // The front job is given out: its entry ends here or goes on with the
  // next job. Its buffers stay until the next call, as the piece points
  // into them.
  w.inOrder.pop_front();
  (job.isSmallSlot ? w.spareSmall : w.spare).push_back(&job);
  w.frontAnnounced = false;
  w.frontGiven = false;
  if (!job.isLast) return nextPiece(run, piece);
  DeflateResult result;
  result.crc32 = w.entryCrc;
  result.uncompressedSize = w.entryLength;
  result.deflatedSize = w.entryDeflated;
  result.compressedSize = w.isEntryStored ? w.entryLength : w.entryDeflated;
  result.compressionMethod = w.isEntryStored ? 0 : 8;
  if (!w.isEntryHeld && w.settings.storeWhenLarger && w.entryDeflated >= w.entryLength) {
    w.isRestoring = true;
    w.restartGiven = false;
    w.restoreEntry = job.entry;
    w.restoreOffset = 0;
    w.restoreCrc = 0;
    return nextRestoredPiece(run, piece);
  }
  --w.filesOpen;
  piece = endPiece(job.entry, result);
  return true;
}
