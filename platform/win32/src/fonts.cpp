// The system's fonts, made ready beside the start. Windows keeps its font list ready for every program; on Linux
// fontconfig reads its configuration and the caches of the installed fonts when a program first asks for a font,
// which is on the UI thread, in the middle of the first page (some 10 ms). Read on a thread of its own as the
// process starts, it is there by then. fontconfig is thread-safe: a thread that asks meanwhile reads it too, and
// one of the two readings is kept.
//
// The thread keeps off the processor the UI thread is on as it starts it. A thread just made may be put there, and
// on a busy machine the two then share it: the UI thread waited a whole time slice (4 ms) in one start in three,
// the reading ahead done in the start's place rather than beside it.
#include "tv_win32_qt.h"

#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <sched.h>

#include <mutex>

namespace tarnovella::win32 {

void readFontsAhead() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    cpu_set_t others;
    const int here = sched_getcpu();
    if (here >= 0 && sched_getaffinity(0, sizeof others, &others) == 0) {
      CPU_CLR(here, &others);
      if (CPU_COUNT(&others) > 0) pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* read = +[](void*) -> void* {
      FcInit();
      return nullptr;
    };
    // Refused (no processor to keep off): the thread goes where the system puts it.
    if (pthread_create(&thread, &attributes, read, nullptr) != 0 &&
        pthread_create(&thread, nullptr, read, nullptr) == 0)
      pthread_detach(thread);
    pthread_attr_destroy(&attributes);
  });
}

}  // namespace tarnovella::win32
