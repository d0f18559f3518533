#include "core/config/after_first_paint.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <utility>
#include <vector>

#include "core/async/clock.h"

namespace tarnovella {
namespace {

// Sees every event of the application while it waits (a few tens of milliseconds at the start), and goes once the
// watched window paints.
class PaintWatch final : public QObject {
 public:
  PaintWatch(QWidget* window, std::chrono::milliseconds limit) : QObject(qApp), window_(window) {
    qApp->installEventFilter(this);
    // A window gone before its first paint keeps nothing waiting.
    connect(window, &QObject::destroyed, this, [this] { end(); });
    QPointer<PaintWatch> self(this);
    timer_ = Clock::instance().callAfter(limit, [self] {
      if (self) self->end();
    });
  }

  void add(std::function<void()> work) { waiting_.push_back(std::move(work)); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && window_ &&
        static_cast<QWidget*>(watched)->window() == window_) {
      // A turn after the paint: the frame is flushed to the screen first.
      QTimer::singleShot(0, this, [this] { end(); });
      qApp->removeEventFilter(this);
    }
    return false;
  }

  void end();

 private:
  QPointer<QWidget> window_;
  Clock::TimerId timer_ = 0;
  std::vector<std::function<void()>> waiting_;
};

QPointer<PaintWatch>& current() {
  static QPointer<PaintWatch> watch;
  return watch;
}

void PaintWatch::end() {
  if (current() == this) current() = nullptr;
  qApp->removeEventFilter(this);
  Clock::instance().cancel(timer_);
  std::vector<std::function<void()>> work = std::exchange(waiting_, {});
  deleteLater();
  for (const std::function<void()>& step : work) step();
}

}  // namespace

void AfterFirstPaint::watch(QWidget* window, std::chrono::milliseconds limit) {
  if (!window || !qApp) return;
  // A start again (another engine, a test after the last): what the earlier one kept runs now.
  if (PaintWatch* earlier = current()) earlier->end();
  current() = new PaintWatch(window, limit);
}

void AfterFirstPaint::run(std::function<void()> work) {
  if (!work) return;
  if (PaintWatch* watch = current()) {
    watch->add(std::move(work));
    return;
  }
  work();
}

bool AfterFirstPaint::waiting() { return current() != nullptr; }

}  // namespace tarnovella
