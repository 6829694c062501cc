// The chunked deflate: jobs of one chunk each, a fixed pool of workers that
// deflate them, and the caller's thread that reads the chunks in and hands
// the jobs' output out in order. A job owns its input and output; workers
// share nothing but the queue.
#include "deflate_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr std::size_t dictionarySize = 32 << 10;
constexpr int deflateLevel = 6;
// The trial deflates this much of a slice at level 1, in a few samples.
constexpr std::size_t trialSize = 4 << 10;
constexpr std::size_t trialSamples = 4;
// A slice shorter than this is too short for a trial to say anything (its
// own overhead would call it incompressible): it is deflated.
constexpr std::size_t trialMinimum = 4 << 10;
// Deflate is given this much room at a time: stored blocks come out at
// most this long, 5 bytes of header to each.
constexpr std::size_t outputStep = 64 << 10;
// Below this much in all, starting threads costs more than they save.
constexpr std::uint64_t sharedMinimum = 128 << 10;
// A file no longer than this may take one of the jobs kept for small files.
constexpr std::size_t smallFileSize = 32 << 10;

static_assert(deflateChunkSize % deflateSliceSize == 0, "slices must not straddle chunks");
static_assert(deflateChunkSize >= dictionarySize, "a chunk must hold the next one's dictionary");

struct Job {
  std::size_t entry = 0;
  bool isFirst = false;           // the entry's first chunk
  bool isLast = false;            // its last: ended with the stream's end
  std::size_t dictionary = 0;     // bytes of the previous chunk at the start of `input`
  std::size_t length = 0;         // the chunk's bytes, after the dictionary
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  std::size_t outputSize = 0;
  std::uint32_t crc = 0;
  std::size_t deflatedSize = 0;
  bool isDone = false;
  bool isSmallSlot = false;  // one of the jobs kept for small files
};

// A worker's two streams, made once and reset for each job: deflateInit
// costs more than deflating a small file.
struct Streams {
  z_stream main{};
  z_stream trial{};
  std::uint8_t trialOutput[2 * trialSize];
};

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

// Points the stream at exactly `room` bytes after what `job.output` holds,
// growing it as needed. Exactly: deflate cuts stored blocks to the room it
// is given, so room that depended on the buffer's past (it is kept from job
// to job) would make the bytes depend on which worker ran the job.
void giveRoom(z_stream& s, Job& job, std::size_t room) {
  if (job.output.size() - job.outputSize < room) job.output.resize(job.outputSize + room);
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

// The job's chunk as one piece of its entry's stream. The stream is reset
// and its level set before the dictionary goes in, so nothing of the
// worker's previous job is left in it: the output depends on the chunk and
// its dictionary alone, whichever worker deflates it.
void deflateJob(Streams& s, Job& job) {
  const std::uint8_t* chunk = job.input.data() + job.dictionary;
  job.crc = std::uint32_t(crc32(0, chunk, uInt(job.length)));
  job.outputSize = 0;
  // Room for a chunk that does not compress, so the buffer is not grown
  // (and copied) as deflate fills it.
  job.output.reserve(deflateChunkSize + deflateChunkSize / 64 + 2 * outputStep);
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

  // The pool: jobs waiting for a worker, and the workers.
  std::mutex mutex;
  std::condition_variable jobQueued;
  std::condition_variable jobDone;
  std::deque<Job*> waiting;
  bool isStopping = false;
  std::vector<std::thread> workers;
  Streams callerStreams;  // the caller's thread's, when there is no pool
  bool hasCallerStreams = false;
};

namespace {

void workerLoop(DeflateWork& w) {
  Streams streams;
  openStreams(streams);
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.jobQueued.wait(lock, [&] { return w.isStopping || !w.waiting.empty(); });
    if (w.isStopping) break;
    Job* job = w.waiting.front();
    w.waiting.pop_front();
    lock.unlock();
    deflateJob(streams, *job);
    lock.lock();
    job->isDone = true;
    w.jobDone.notify_all();
  }
  lock.unlock();
  closeStreams(streams);
}

void stopWorkers(DeflateWork& w) {
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.isStopping = true;
  }
  w.jobQueued.notify_all();
  for (std::thread& t : w.workers) t.join();
  w.workers.clear();
}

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
  if (w.workers.empty()) {
    deflateJob(w.callerStreams, *job);
    job->isDone = true;
  } else {
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      w.waiting.push_back(job);
    }
    w.jobQueued.notify_one();
  }
  return true;
}

void waitFor(DeflateWork& w, Job& job) {
  if (w.workers.empty()) return;
  std::unique_lock<std::mutex> lock(w.mutex);
  w.jobDone.wait(lock, [&] { return job.isDone; });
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
    waitFor(w, *w.inOrder[i]);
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
  stopWorkers(*work);
  if (work->hasCallerStreams) closeStreams(work->callerStreams);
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
  w.holdLimit = heldChunks(threads);
  w.window = chunkJobs(threads);
  // A board's many small files are a job each: with room for only two a
  // worker, the workers ran dry whenever the caller's thread waited for a
  // core to hand the next ones out (on 2 cores, a directory of 13 KB files
  // took a fifth longer). Jobs kept for small files only, whose buffers
  // never grow past one, give them more room at little memory.
  w.jobs.resize(deflateJobsAtMost(int(threads)));
  for (std::size_t i = 0; i < w.jobs.size(); ++i) {
    Job& job = w.jobs[i];
    job.isSmallSlot = i >= w.window;
    (job.isSmallSlot ? w.spareSmall : w.spare).push_back(&job);
  }
  if (threads == 1) {
    openStreams(w.callerStreams);
    w.hasCallerStreams = true;
    return;
  }
  w.workers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) w.workers.emplace_back(workerLoop, std::ref(w));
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
    waitFor(w, job);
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
