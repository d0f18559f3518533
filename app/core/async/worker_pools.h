#pragma once

#include <functional>

#include "tv/network_thread.h"
#include "tv/thread_priority.h"

class QThreadPool;

namespace tarnovella {

// The application's worker threads, every one of them, in pools of their own so that one kind of work never
// queues another behind it: a compression run of a few hundred photos must not hold back sign-in's password
// hashing, nor a screenful of thumbnails the pages of an album.
//
//   background()   small steps the user waits for (hashing, listing folders, reading a file, export,
//                  import, the album's document): the default pool of runInWorker. As many threads as the
//                  machine has cores.
//   compression()  compressing photos before their upload: as many threads as the performance settings
//                  allow at once (setCompressionThreads), at a lower priority than the UI thread and the
//                  background steps, so a long run leaves the machine answering.
//   decode()       the pictures the screens show (core/services/picture_request.h): one core fewer than the
//                  machine has, so that a screenful of large photos leaves the UI thread a core, at the UI
//                  thread's own priority, since the screen waits for them (lowered, they wait behind every other
//                  program of a busy machine).
//   pages()        the album's page shrinks: two, as many as a batch of pages has, so that no more than two sets
//                  of a worker's rows and frame (reused from page to page) ever exist.
//
// and two network threads (tv/network_thread.h), whose downloads read each body as it arrives so that the UI
// thread never joins a large body's buffers:
//
//   pictureDownloads()  the pictures of addresses (NetworkImageLoader), behind the UI thread.
//   pageDownloads()     the album's page images.
//
// Qt's global pool is left to Qt's own uses. Every pool drops its queued work at exit and waits for the running
// steps; every thread ends, with what it holds, while the application object still delivers events. All of them,
// Qt's pool too, tell the work registry (tv/work_registry.h) how much they have running.
class WorkerPools final {
 public:
  WorkerPools() = delete;

  static QThreadPool& background();
  static QThreadPool& compression();
  static QThreadPool& decode();
  static QThreadPool& pages();
  static NetworkThread& pictureDownloads();
  static NetworkThread& pageDownloads();

  // At least 1; the compression pool starts at the machine's cores less one (at least 1).
  static void setCompressionThreads(int threads);
  static int compressionThreads();
  // Makes all of `pool`'s threads now, from a background worker, and keeps them from then on. QThreadPool makes
  // a thread in the caller of start() when none is idle and lets an idle one go after 30 s, so work handed out
  // by the UI thread (a screenful of thumbnails from their paint) would make them there, a fraction of a
  // millisecond each, again after every pause. `done` runs (on a worker) once every thread is there.
  static void startThreadsAhead(QThreadPool& pool, std::function<void()> done = {});
};

}  // namespace tarnovella
