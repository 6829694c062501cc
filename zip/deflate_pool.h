// A fixed pool of workers that deflate the jobs queued to them, each with
// streams of its own; the jobs share nothing but the queue. With one thread
// there are no workers: a job is deflated on the caller's thread as it is
// queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "deflate_job.h"

// A worker is woken at once for a job of at least this many bytes, else
// once this many jobs wait (short files' jobs, cheap to deflate).
constexpr std::size_t wakeForBytes = 16 * 1024;
constexpr std::size_t wakeForJobs = 4;

struct DeflatePool {
  std::mutex mutex;
  std::condition_variable jobQueued;
  std::condition_variable jobDone;
  std::deque<Job*> waiting;  // jobs queued, not yet taken by a worker
  std::size_t asleep = 0;   // workers waiting for a job
  Job* awaited = nullptr;   // the job the caller's thread waits for, if any
  bool isStopping = false;
  std::vector<std::thread> workers;
  Streams callerStreams;  // the caller's thread's, when there is no worker
  bool hasCallerStreams = false;
};

// Starts `threads` workers (1: none, the caller's thread deflates).
void startPool(DeflatePool& pool, std::size_t threads);
// Deflates `job` on a worker, or here when there is none; its isDone is
// set once it is deflated. A sleeping worker is woken for a long job at
// once, for short ones once a few wait, and at the latest by waitFor.
void queueJob(DeflatePool& pool, Job& job);
// Waits until `job`, queued, has been deflated.
void waitFor(DeflatePool& pool, Job& job);
// Stops and joins the workers; jobs still queued are left undone.
void stopPool(DeflatePool& pool);
