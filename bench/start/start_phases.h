#pragma once

// The steps of a start as a child process of bench_start_phases records them: the moments it passed (on the
// monotonic clock) and the UI thread's processor time at each, from the exec its parent stamped (TV_BENCH_EXEC_NS)
// to the first paint of its top-level window, written as "name ns cpu-ns" lines to the file TV_BENCH_PHASES_FILE names,
// beside the heaviest events the UI thread delivered meanwhile ("event ms what").
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMetaEnum>
#include <QTimer>
#include <QWidget>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tarnovella::bench {

inline qint64 phaseNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The processor time the calling thread has had since it began (the UI thread's: since the exec).
inline qint64 threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Notes the first show of a top-level window and the end of its first paint after it, then writes the report and
// ends the process at once (a start is all it measures).
class PhaseApplication final : public QApplication {
 public:
  PhaseApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  void mark(const char* name, qint64 ns = phaseNowNs(), qint64 cpuNs = threadCpuNs()) {
    marks_.push_back({name, ns, cpuNs});
  }

  bool notify(QObject* receiver, QEvent* event) override {
    // Read before the delivery, which may delete the receiver (a deferred delete).
    const qint64 startNs = phaseNowNs();
    const QEvent::Type type = event->type();
    const QMetaObject* receiverClass = receiver->metaObject();
    const QString receiverName = receiver->objectName();
    QWidget* widget = receiver->isWidgetType() ? static_cast<QWidget*>(receiver) : nullptr;
    const bool window = widget && widget->isWindow();
    const QWidget* topLevel = widget ? widget->window() : nullptr;
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const qint64 endNs = phaseNowNs();
    if (depth_ == 0 && endNs - startNs >= 1000000) {
      QByteArray what = receiverClass->className();
      if (!receiverName.isEmpty()) what += " '" + receiverName.toUtf8() + "'";
      events_.push_back({endNs - startNs, QByteArray(typeName(type)) + "  " + what});
    }
    if (window && type == QEvent::Show && !shown_) {
      shown_ = widget;
      mark("shown");
    }
    // The window's first paint ends with the delivery that drew it (an expose or an update), its flush included.
    // The paint may reach only its children: a window its children cover wholly is not painted itself.
    if (shown_ && type == QEvent::Paint && topLevel == shown_) paintedWithin_ = true;
    if (depth_ == 0 && paintedWithin_ && !painted_) {
      painted_ = true;
      mark("painted");
      QTimer::singleShot(0, [this] { finish(); });
    }
    return handled;
  }

 private:
  struct Event {
    qint64 ns;
    QByteArray what;
  };
  static const char* typeName(QEvent::Type type) {
    static const QMetaEnum names = QMetaEnum::fromType<QEvent::Type>();
    const char* name = names.valueToKey(type);
    return name ? name : "(user)";
  }
  void finish() {
    QByteArray text = "exec " + qgetenv("TV_BENCH_EXEC_NS") + '\n';
    for (const Mark& m : marks_)
      text += QByteArray(m.name) + ' ' + QByteArray::number(m.ns) + ' ' + QByteArray::number(m.cpuNs) + '\n';
    std::sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.ns > b.ns; });
    events_.resize(std::min<std::size_t>(events_.size(), 12));
    for (const Event& event : events_)
      text += "event " + QByteArray::number(double(event.ns) / 1e6, 'f', 1) + ' ' + event.what + '\n';
    QFile report(QString::fromLocal8Bit(qgetenv("TV_BENCH_PHASES_FILE")));
    if (report.open(QIODevice::WriteOnly)) report.write(text);
    report.close();
    _exit(0);
  }

  struct Mark {
    const char* name;
    qint64 ns;
    qint64 cpuNs;
  };
  std::vector<Mark> marks_;
  std::vector<Event> events_;
  int depth_ = 0;
  const QWidget* shown_ = nullptr;  // the window shown first
  bool paintedWithin_ = false;
  bool painted_ = false;
};

}  // namespace tarnovella::bench
