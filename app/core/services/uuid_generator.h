#pragma once

#include <QString>

namespace tarnovella {

// UUID texts in the lower-case 8-4-4-4-12 form.
class UuidGenerator final {
 public:
  // Time-based (version 1): 100 ns ticks since 1582-10-15, never repeating within the process;
  // a random node id with the multicast bit set, as allowed for machines without a usable address.
  QString v1();
  // Random (version 4) from the system's secure source.
  QString v4();
};

}  // namespace tarnovella

namespace tarnovella {

// Milliseconds since the epoch for names built from the current time: never the same value twice in
// this process (a later call in the same millisecond gets the next one), so such names never collide.
qint64 uniqueMillisecondStamp();
// The same in microseconds since the epoch, for names made many to a millisecond (a later call in the same
// microsecond gets the next one). Both read the wall clock (WallClock), so tests can fix the time they start at.
qint64 uniqueMicrosecondStamp();

}  // namespace tarnovella
