// The workers: each takes the next job from the queue, deflates it outside
// the lock, and says so.
#include "deflate_pool.h"

namespace {

void workerLoop(DeflatePool& p) {
  Streams streams;
  openStreams(streams);
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    if (!p.isStopping && p.waiting.empty()) {
      ++p.asleep;
      p.jobQueued.wait(lock, [&] { return p.isStopping || !p.waiting.empty(); });
      --p.asleep;
    }
    if (p.isStopping) break;
    Job* job = p.waiting.front();
    p.waiting.pop_front();
    lock.unlock();
    deflateJob(streams, *job);
    lock.lock();
    job->isDone = true;
    if (job == p.awaited) p.jobDone.notify_one();
  }
  lock.unlock();
  closeStreams(streams);
}

}  // namespace

void startPool(DeflatePool& p, std::size_t threads) {
  if (threads <= 1) {
    openStreams(p.callerStreams);
    p.hasCallerStreams = true;
    return;
  }
  p.workers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) p.workers.emplace_back(workerLoop, std::ref(p));
}

void queueJob(DeflatePool& p, Job& job) {
  if (p.workers.empty()) {
    deflateJob(p.callerStreams, job);
    job.isDone = true;
    return;
  }
  // Waking a worker costs the caller's thread about as much as reading a
  // small file: a worker is woken for a job long enough to be worth it, or
  // for a batch of short ones, which the worker then takes one after the
  // other. Jobs left queued are handed out at the latest when the caller
  // waits (waitFor), and a worker that is awake takes them anyway.
  bool isWoken = false;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.waiting.push_back(&job);
    isWoken = p.asleep > 0 && (job.length >= wakeForBytes || p.waiting.size() >= wakeForJobs);
  }
  if (isWoken) p.jobQueued.notify_one();
}

void waitFor(DeflatePool& p, Job& job) {
  if (p.workers.empty()) return;
  std::unique_lock<std::mutex> lock(p.mutex);
  if (job.isDone) return;
  if (p.asleep > 0 && !p.waiting.empty()) p.jobQueued.notify_all();
  p.awaited = &job;
  p.jobDone.wait(lock, [&] { return job.isDone; });
  p.awaited = nullptr;
}

void stopPool(DeflatePool& p) {
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.isStopping = true;
  }
  p.jobQueued.notify_all();
  for (std::thread& t : p.workers) t.join();
  p.workers.clear();
  if (p.hasCallerStreams) closeStreams(p.callerStreams);
  p.hasCallerStreams = false;
}
