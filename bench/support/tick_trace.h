#pragma once

// What the UI thread did in a tick the stall probe found heavy: every event it delivered, with its receiver and
// the processor time it took, nested events indented under the one that sent them. A benchmark makes its
// application a TracingApplication, and with tracing on prints the events of the probe's heaviest ticks:
//
//   bench::TracingApplication app(argc, argv);
//   app.tracing = true;                  // e.g. from a --trace flag
//   ... probe.start(); work; probe.stop();
//   app.printHeavyTicks(probe);
//
// Only for finding where a tick's time goes: the tracing itself costs a little on every event.
#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include "support/stall_probe.h"

namespace tarnovella::bench {

class TracingApplication final : public QApplication {
 public:
  using QApplication::QApplication;

  bool tracing = false;

  bool notify(QObject* receiver, QEvent* event) override {
    // A window's repaint that painted a widget is noted always (a flag and a clock read): when a screen last drew
    // anything is when it looked settled. A repaint whose dirty area nothing in view covers paints no widget.
    if (event->type() == QEvent::Paint && repainting_ > 0) paintedInRepaint_ = true;
    const bool repaint = event->type() == QEvent::UpdateRequest && receiver->isWidgetType();
    if (!repaint) return tracing ? traced(receiver, event) : QApplication::notify(receiver, event);
    const bool paintedBefore = std::exchange(paintedInRepaint_, false);
    ++repainting_;
    const bool handled = tracing ? traced(receiver, event) : QApplication::notify(receiver, event);
    --repainting_;
    if (paintedInRepaint_) lastDrawnNs_ = StallProbe::monotonicNs();
    paintedInRepaint_ = paintedBefore || paintedInRepaint_;
    return handled;
  }

  // When (on the monotonic clock) a window's repaint last painted a widget.
  qint64 lastDrawnNs() const { return lastDrawnNs_; }

  // The events of each tick of over 16 ms of work (or the heaviest one when none is), those of at least
  // `shownMs` each, nested ones under the event that delivered them.
  void printHeavyTicks(const StallProbe& probe, double shownMs = 0.3, int maxDepth = 3) const {
    for (const auto& [fromNs, toNs, busyMs] : probe.heavyWindows()) {
      // The bounds on the monotonic clock in seconds, as `perf record -k mono` stamps its samples.
      std::printf("    a tick of %.1f ms of work (%.6f to %.6f s):\n", busyMs, double(fromNs) / 1e9,
                  double(toNs) / 1e9);
      for (const Entry& entry : events_) {
        if (entry.startNs < fromNs || entry.startNs > toNs || entry.depth > maxDepth) continue;
        const double ms = double(entry.cpuNs) / 1e6;
        if (ms < shownMs) continue;
        std::printf("      %*s%6.2f ms  %s  %s\n", entry.depth * 2, "", ms, typeName(entry.type),
                    describe(entry).constData());
      }
    }
    // The heaviest single events of the whole run, wherever they fell: one of them alone can make a tick heavy.
    std::vector<const Entry*> top;
    for (const Entry& entry : events_)
      if (entry.depth == 0) top.push_back(&entry);
    const std::size_t shown = std::min<std::size_t>(top.size(), 8);
    std::partial_sort(top.begin(), top.begin() + qsizetype(shown), top.end(),
                      [](const Entry* a, const Entry* b) { return a->cpuNs > b->cpuNs; });
    std::printf("    the heaviest events of the run:\n");
    for (std::size_t i = 0; i < shown; ++i)
      std::printf("      %6.2f ms at %.6f s  %s  %s\n", double(top[i]->cpuNs) / 1e6, double(top[i]->startNs) / 1e9,
                  typeName(top[i]->type), describe(*top[i]).constData());
  }

  // The events of at least `shownMs` each that the UI thread delivered itself (not nested), in their order, each
  // with when it began after `fromNs` (on the monotonic clock): where a stage's work went over its time.
  void printTimeline(qint64 fromNs, double shownMs = 1) const {
    std::printf("    the events of over %.1f ms, by when they began:\n", shownMs);
    for (const Entry& entry : events_) {
      if (entry.depth != 0 || double(entry.cpuNs) / 1e6 < shownMs) continue;
      std::printf("      %8.1f ms  %6.2f ms  %s  %s\n", double(entry.startNs - fromNs) / 1e6, double(entry.cpuNs) / 1e6,
                  typeName(entry.type), describe(entry).constData());
    }
  }

  // The events inside the last repaint that drew anything (see lastDrawnNs()), nested as they came: what was
  // drawn last, when a screen settled later than it should.
  void printLastDrawn(qint64 fromNs, double shownMs = 0, int maxDepth = 8) const {
    auto last = events_.rend();
    for (auto entry = events_.rbegin(); entry != events_.rend(); ++entry) {
      if (entry->depth == 0 && entry->type == QEvent::UpdateRequest && entry->startNs <= lastDrawnNs_) {
        last = entry;
        break;
      }
    }
    if (last == events_.rend()) return;
    std::printf("    the last repaint that drew anything, at %.1f ms (%.2f ms), the widgets it painted:\n",
                double(last->startNs - fromNs) / 1e6, double(last->cpuNs) / 1e6);
    for (auto entry = last.base(); entry != events_.end() && entry->depth > 0; ++entry) {
      if (entry->depth > maxDepth || double(entry->cpuNs) / 1e6 < shownMs) continue;
      std::printf("      %*s%6.2f ms  %s  %s\n", entry->depth * 2, "", double(entry->cpuNs) / 1e6,
                  typeName(entry->type), describe(*entry).constData());
    }
  }

  // Forgets the events traced so far: each stage lists its own.
  void clearTrace() { events_.clear(); }

 private:
  bool traced(QObject* receiver, QEvent* event) {
    const std::size_t index = events_.size();
    QObject* parent = receiver->parent();
    events_.push_back(Entry{StallProbe::monotonicNs(), 0, depth_, event->type(), receiver->metaObject(),
                            receiver->objectName(), parent ? parent->metaObject() : nullptr});
    const qint64 cpuStart = StallProbe::threadCpuNs();
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    events_[index].cpuNs = StallProbe::threadCpuNs() - cpuStart;
    return handled;
  }

  struct Entry {
    qint64 startNs;
    qint64 cpuNs;
    int depth;
    QEvent::Type type;
    // What the receiver was, kept cheaply (it may be gone when the trace is printed).
    const QMetaObject* receiverClass;
    QString receiverName;
    const QMetaObject* parentClass;
  };

  static QByteArray describe(const Entry& entry) {
    QByteArray text = entry.receiverClass->className();
    if (!entry.receiverName.isEmpty()) text += " '" + entry.receiverName.toUtf8() + "'";
    if (entry.parentClass) text += QByteArray(" in ") + entry.parentClass->className();
    return text;
  }
  static const char* typeName(QEvent::Type type) {
    static const QMetaEnum names = QMetaEnum::fromType<QEvent::Type>();
    const char* name = names.valueToKey(type);
    return name ? name : "(user)";
  }

  qint64 lastDrawnNs_ = 0;
  int repainting_ = 0;
  bool paintedInRepaint_ = false;
  std::deque<Entry> events_;  // grows without moving what it holds: a vector's copy would be a stall of its own
  int depth_ = 0;
};

}  // namespace tarnovella::bench
