#include "core/theme/text_warm_up.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/ui_steps.h"
#include "core/async/worker_pools.h"
#include "core/config/after_first_paint.h"
#include "core/theme/material_icons.h"
#include "core/widgets/normal_text.h"

namespace tarnovella {
namespace {

// The sizes and weights the screens' texts use, and the icon sizes of their buttons, bars and empty views.
constexpr int kTextSizes[] = {8, 9, 10, 11, 12, 13, 14, 16, 18, 20};
constexpr int kTextWeights[] = {400, 500, 600, 700};
constexpr int kIconSizes[] = {12, 14, 16, 18, 20, 24, 32, 40, 48};

struct WarmUp {
  bool started = false;
  bool done = false;
  std::vector<std::function<void()>> waiting;
  std::optional<UiSteps> steps;
};

WarmUp& warmUp() {
  static WarmUp state;
  return state;
}

void prepareTextStyle(int size, int weight) {
  // Letters, digits and the marks the screens write most, shaped and drawn once: the font's engine, its shaping
  // tables and these glyphs are then at hand.
  static const QString sample =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 .,:;!?%/()-+_&@\u2026");
  const TextStyle style = getNormalTextStyle(size, weight);
  const QFontMetricsF metrics(style.font);
  QImage canvas(int(std::ceil(metrics.horizontalAdvance(sample))) + 2, int(std::ceil(metrics.height())) + 2,
                QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.setFont(style.font);
  painter.setPen(Qt::white);
  painter.drawText(QPointF(1, 1 + metrics.ascent()), sample);
}

void finish() {
  WarmUp& state = warmUp();
  state.done = true;
  std::vector<std::function<void()>> waiting = std::move(state.waiting);
  for (const std::function<void()>& done : waiting)
    if (done) done();
}

// One step at a time, a few milliseconds apart: nothing waits for them, and the window's own events and
// paints keep the UI thread for themselves.
constexpr int kStepGapMs = 4;

}  // namespace

void TextWarmUp::start(std::function<void()> done) {
  WarmUp& state = warmUp();
  if (state.done) {
    if (done) done();
    return;
  }
  if (done) state.waiting.push_back(std::move(done));
  if (state.started || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  state.started = true;
  state.steps.emplace(QCoreApplication::instance(), kStepGapMs);
  for (const int size : kTextSizes)
    for (const int weight : kTextWeights) state.steps->add([size, weight] { prepareTextStyle(size, weight); });
  for (const int size : kIconSizes)
    state.steps->add([size] { (void)MaterialIcons::pixmap(QStringLiteral("folder"), size, Qt::white); });
  // The font database may be read from any thread; it is the one part shared by all of them.
  auto* watcher = new QFutureWatcher<void>(QCoreApplication::instance());
  // The steps on the UI thread come after the window's first frame, which they would only hold back.
  QObject::connect(watcher, &QFutureWatcher<void>::finished, QCoreApplication::instance(), [watcher] {
    watcher->deleteLater();
    AfterFirstPaint::run([] { warmUp().steps->start(finish); });
  });
  watcher->setFuture(QtConcurrent::run(&WorkerPools::background(), [] { (void)QFontDatabase::families(); }));
}

bool TextWarmUp::isDone() { return warmUp().done; }

}  // namespace tarnovella
