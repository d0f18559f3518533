// Test entry: one QApplication for the whole executable, on the offscreen platform unless told otherwise. It
// counts the events it delivers, so that a test in virtual time can tell a turn of the loop with nothing to do.
#include <QApplication>
#include <gtest/gtest.h>

#include <atomic>

#include "support/virtual_time.h"

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

// Under ThreadSanitizer only. QProcess starts a program with clone(CLONE_VM | CLONE_VFORK): the child runs in
// the test's own memory until it execs, and ThreadSanitizer's clone handling, meant for a child with memory of
// its own, then rewrites the starting thread's state there (from then on it sees none of that thread's locks,
// and every test after the first started program reports races that are not there). Such a clone is made an
// ordinary fork here, as ThreadSanitizer itself does with vfork(); QProcess reports a failed start through a
// pipe, so nothing it needs is lost.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list rest;
  va_start(rest, arg);
  auto* parentTid = va_arg(rest, pid_t*);
  auto* tls = va_arg(rest, void*);
  auto* childTid = va_arg(rest, pid_t*);
  va_end(rest);
  using Clone = int (*)(int (*)(void*), void*, int, void*, pid_t*, void*, pid_t*);
  static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
  if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) flags &= ~(CLONE_VM | CLONE_VFORK);
  return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

namespace {

std::atomic<quint64> delivered{0};

class TestApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    // Real timers (Qt's own: cursor blinks, animations) tick on their own; they are no work of the test's.
    if (event->type() != QEvent::Timer && event->type() != QEvent::ZeroTimerEvent) ++delivered;
    return QApplication::notify(receiver, event);
  }
};

}  // namespace

namespace tarnovella::testing {
quint64 deliveredEvents() { return delivered.load(); }
}  // namespace tarnovella::testing

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
