/*
 * Makes version 1 and version 4 UUIDs and integer time stamps that do not repeat within the
 * process. Version 1 ids share one state behind a mutex, filled with random values on first use.
 * The two stamp functions each keep their last value in an atomic and move past it when the clock
 * has not.
 */
#include "core/services/uuid_generator.h"

#include "core/async/clock.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tarnovella {
namespace {

struct V1State {
  std::mutex mutex;
  std::uint64_t lastTicks = 0;
  std::uint16_t clockSeq = 0;
  std::array<std::uint8_t, 6> node{};
  bool ready = false;
};

V1State& v1State() {
  static V1State state;
  return state;
}

}  // namespace

QString UuidGenerator::v1() {
  // Gregorian epoch offset: 1582-10-15 to 1970-01-01 in 100 ns ticks.
  constexpr std::uint64_t gregorianOffset = 0x01B21DD213814000ULL;
  V1State& s = v1State();
  std::lock_guard lock(s.mutex);
  if (!s.ready) {
    auto* rng = QRandomGenerator::system();
    s.clockSeq = std::uint16_t(rng->bounded(0x4000));
    for (auto& b : s.node) b = std::uint8_t(rng->bounded(256));
    // Sets the multicast bit, which marks a node as random, since no network card's own address
    // has it.
    s.node[0] |= 0x01;
    s.ready = true;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t ticks =
      std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100) + gregorianOffset;
  if (ticks <= s.lastTicks) ticks = s.lastTicks + 1;  // same tick or clock set back: keep ids unique
  s.lastTicks = ticks;

  const std::uint32_t timeLow = std::uint32_t(ticks & 0xFFFFFFFFULL);
  const std::uint16_t timeMid = std::uint16_t((ticks >> 32) & 0xFFFF);
  // The top four bits hold the version: upper ticks of 0x01EF become 0x11EF.
  const std::uint16_t timeHi = std::uint16_t(((ticks >> 48) & 0x0FFF) | 0x1000);
  // The top two bits hold the variant, binary 10. Six bits remain here and eight in seqLow, which
  // is why the sequence is drawn below 0x4000.
  const std::uint8_t seqHi = std::uint8_t(((s.clockSeq >> 8) & 0x3F) | 0x80);
  const std::uint8_t seqLow = std::uint8_t(s.clockSeq & 0xFF);
  const QUuid uuid(timeLow, timeMid, timeHi, seqHi, seqLow, s.node[0], s.node[1], s.node[2], s.node[3], s.node[4],
                   s.node[5]);
  return uuid.toString(QUuid::WithoutBraces);
}

QString UuidGenerator::v4() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

}  // namespace tarnovella

namespace tarnovella {

namespace {

// The reading, or one more than the last value given when the reading is not above it.
qint64 nextUnique(std::atomic<qint64>& last, qint64 now) {
  qint64 prev = last.load();
  while (true) {
    // With 1000 given last, readings of 1000 and then 990 give 1001 and 1002.
    const qint64 next = std::max(now, prev + 1);
    // A failed exchange puts the value another thread stored into prev, so the next round counts
    // on from it.
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

}  // namespace

qint64 uniqueMillisecondStamp() {
  static std::atomic<qint64> last{0};
  return nextUnique(last, WallClock::instance().nowMicros() / 1000);
}

qint64 uniqueMicrosecondStamp() {
  static std::atomic<qint64> last{0};
  return nextUnique(last, WallClock::instance().nowMicros());
}

}  // namespace tarnovella
