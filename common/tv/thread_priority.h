// Putting a thread behind the UI thread, for work the user does not wait on from one moment to the next.
#pragma once

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tarnovella {

// Puts the calling thread behind the UI thread (once per thread); threads it starts from then on follow it. Qt's
// thread priorities do nothing under Linux's normal scheduler; a nice value does.
inline void lowerThisThreadPriority() {
#if defined(__linux__)
  thread_local bool lowered = false;
  if (!lowered) {
    lowered = true;
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
  }
#endif
}

}  // namespace tarnovella
