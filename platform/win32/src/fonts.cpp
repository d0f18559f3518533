// The system's fonts, made ready beside the start. Windows keeps its font list ready for every program; on Linux
// fontconfig reads its configuration and the caches of the installed fonts when a program first asks for a font,
// which is on the UI thread, in the middle of the first page (some 10 ms). Read on a thread of its own as the
// process starts, it is there by then. fontconfig is thread-safe: a thread that asks meanwhile reads it too, and
// one of the two readings is kept.
#include "tv_win32_qt.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <thread>

namespace tarnovella::win32 {

void readFontsAhead() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread([] { FcInit(); }).detach(); });
}

}  // namespace tarnovella::win32
