#pragma once

#include <functional>

class QThreadPool;

namespace tarnovella {

// The application's worker threads, in pools of their own so that one kind of work never queues another
// behind it: a compression run of a few hundred photos must not hold back sign-in's password hashing.
//
//   background()   small steps the user waits for (hashing, listing folders, reading a file, export,
//                  import): the default pool of runInWorker. As many threads as the machine has cores.
//   compression()  compressing photos before their upload: as many threads as the performance settings
//                  allow at once (setCompressionThreads), at a lower priority than the UI thread and the
//                  background steps, so a long run leaves the machine answering.
//
// Qt's global pool is left to Qt's own uses. Every pool drops its queued work at exit and waits for the
// running steps.
class WorkerPools final {
 public:
  WorkerPools() = delete;

  static QThreadPool& background();
  static QThreadPool& compression();
  // At least 1; the compression pool starts at the machine's cores less one (at least 1).
  static void setCompressionThreads(int threads);
  static int compressionThreads();
  // Makes all of `pool`'s threads now, from a background worker, and keeps them from then on. QThreadPool makes
  // a thread in the caller of start() when none is idle and lets an idle one go after 30 s, so work handed out
  // by the UI thread (a screenful of thumbnails from their paint) would make them there, a fraction of a
  // millisecond each, again after every pause. `done` runs (on a worker) once every thread is there.
  static void startThreadsAhead(QThreadPool& pool, std::function<void()> done = {});
  // Drops what `pool` has queued and waits for what it runs when the application object goes, before Qt
  // unloads its plugins: a picture still being decoded in a worker at exit would otherwise run on code that is
  // gone. The two pools here are drained so.
  static void drainAtApplicationEnd(QThreadPool& pool);
};

// Puts the calling thread behind the UI thread (once per thread). Qt's thread priorities do nothing under
// Linux's normal scheduler; a nice value does.
void lowerThisThreadPriority();

}  // namespace tarnovella
