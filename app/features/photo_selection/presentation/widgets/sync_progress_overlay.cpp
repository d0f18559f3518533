/*
 * Covers the area it is laid over with a translucent dark backdrop and centres a card on it that
 * tells how a sync is going. Values come in through setValues(), which shows or hides the card's
 * lines, hands fractions to the bars, records the visible lines as a bit mask in shape_ and then
 * has placeCard() measure and position the card. The bars animate themselves with ticks from the
 * shared Clock, and the overall bar also writes the percentage text. restart() puts the bars back
 * to their fresh state, so that the first values set after it appear without a slide from the old
 * ones.
 */
#include "features/photo_selection/presentation/widgets/sync_progress_overlay.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/theme/material_icons.h"
#include "core/widgets/cloud_outage_notice.h"
#include "core/widgets/normal_text.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
namespace ui = photo_selection_ui;

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  return label;
}

// Gives a share from 0 to 1 that a bar can take: 3 of 12 is 0.25, and 15 of 12 is held at 1. A
// missing total, or one below 1, gives 0 and so avoids a division by zero; a missing done count is
// taken as 0.
qreal fractionOf(std::optional<int> done, std::optional<int> total) {
  const int t = total.value_or(0);
  if (t < 1) return 0;
  return std::clamp(qreal(done.value_or(0)) / t, 0.0, 1.0);
}

}  // namespace

// --- the bar ---

AnimatedBar::AnimatedBar(const QColor& colour, int durationMs, Easing easing, QWidget* parent)
    : QWidget(parent), colour_(colour), durationMs_(durationMs), easing_(easing) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A tick may still be pending here. Cancelling it takes the call out of the shared clock, which
// outlives the bar.
AnimatedBar::~AnimatedBar() {
  if (timer_) Clock::instance().cancel(timer_);
}

// Sets where the bar moves to. NaN has to be caught before the clamp: it would pass through it and
// then compare unequal to every target. Infinite values become 0 as well.
void AnimatedBar::setTarget(qreal value) {
  value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
  if (fresh_) {
    // Nothing shown yet: the bar stands at the first value at once, as its number does.
    fresh_ = false;
    if (timer_) Clock::instance().cancel(timer_);
    timer_ = 0;
    retargeted_ = false;
    value_ = from_ = to_ = value;
    update();
    if (onValue_) onValue_(value_);
    return;
  }
  // The same target again leaves a running move alone. Starting over would reset startMs_ and put
  // off the arrival with every repeated state.
  if (value == to_) return;
  // A new value while the bar moves sets off from where it stands at full speed: easing in again at every
  // state of a run (several a second) would leave the bar far behind its number.
  retargeted_ = timer_ != 0;
  from_ = value_;
  to_ = value;
  startMs_ = Clock::instance().nowMs();
  // With a tick pending, that tick picks up the new from_, to_ and startMs_ by itself. Calling
  // step() then would start a second chain of ticks beside the first.
  if (!timer_) step();
}

// Empties the bar and marks it fresh, so the next setTarget() jumps to its value. The listener is
// told of the 0 too, which keeps the text beside the bar in line with it.
void AnimatedBar::reset() {
  if (timer_) Clock::instance().cancel(timer_);
  timer_ = 0;
  value_ = from_ = to_ = 0;
  retargeted_ = false;
  fresh_ = true;
  update();
  if (onValue_) onValue_(value_);
}

// Draws one moment of the move and books the next until the time is up. Progress comes from the
// clock and not from a count of ticks, so late ticks make the motion coarser but not longer.
// durationMs_ must be above zero, as it divides here.
void AnimatedBar::step() {
  // The tick that led here is spent. Clearing it first means that timer_ stays 0 after the last
  // step, which setTarget() reads as a bar at rest.
  timer_ = 0;
  const qreal t = std::clamp(qreal(Clock::instance().nowMs() - startMs_) / durationMs_, 0.0, 1.0);
  qreal eased = t;
  if (retargeted_) {
    eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
  } else if (easing_ == Easing::inOut) {
    eased = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(t);
  }
  // From 0.2 to 0.6, halfway through the time, a linear bar stands at 0.4; a retargeted one has
  // eased to 0.875 and stands at 0.55. The end takes to_ itself, so no rounding error is left in
  // the final value.
  value_ = t >= 1.0 ? to_ : from_ + (to_ - from_) * eased;
  update();
  if (onValue_) onValue_(value_);
  if (t >= 1.0) {
    retargeted_ = false;
    return;
  }
  // The clock's callback holds a guarded pointer, which turns null when the bar is destroyed, so a
  // late call does nothing.
  QPointer<AnimatedBar> self(this);
  timer_ = Clock::instance().callAfter(16ms, [self] {
    if (self) self->step();
  });
}

void AnimatedBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const qreal r = height() / 2.0;
  painter.setBrush(ui::colours::border);
  painter.drawRoundedRect(QRectF(rect()), r, r);
  if (value_ > 0) {
    painter.setBrush(colour_);
    // The filled part is never narrower than the bar is high, so its round ends keep their shape:
    // at 1 % of a 200 pixel bar it is 4 pixels wide and not 2.
    painter.drawRoundedRect(QRectF(0, 0, std::max(qreal(height()), width() * value_), height()), r, r);
  }
}

// --- the overlay ---

namespace {
// A widget that fills all of itself with one colour: Qt paints nothing under it.
class OpaqueFill final : public QWidget {
 public:
  OpaqueFill(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    // The attribute is a promise to Qt that paintEvent() covers every pixel asked for, so the
    // colour given must have no transparency; otherwise stale pixels would show through.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(event->rect(), colour_);
  }

 private:
  QColor colour_;
};
}  // namespace

SyncProgressOverlay::SyncProgressOverlay(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SyncProgressOverlay"));
  card_ = new ui::RoundedFrame(ui::colours::card, ui::colours::border, 12, this);
  card_->setObjectName(QStringLiteral("overlayCard"));
  // The card's inside paints itself whole, so that the bars, which move many times a second, and the counts
  // repaint without the dimmed tiles under the overlay being painted again each time.
  auto* frame = new QVBoxLayout(card_);
  // The body has square corners, so it stays 8 pixels inside the card and leaves the rounded
  // frame's edge visible.
  frame->setContentsMargins(8, 8, 8, 8);
  auto* body = new OpaqueFill(QColor(0x2A, 0x2A, 0x2A), card_);
  body->setObjectName(QStringLiteral("overlayCardBody"));
  frame->addWidget(body);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(kSpacing);
  bodyColumn_ = column;

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(iconLabel(QStringLiteral("sync"), 22, ui::colours::accent, card_), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  label_ = new NormalText(QString(), 15, 600, ui::colours::text, false, 1, card_);
  label_->setObjectName(QStringLiteral("overlayLabel"));
  titles->addWidget(label_);
  currentFile_ = new NormalText(QString(), 11, QFont::Normal, ui::colours::disabled, false, 1, card_);
  currentFile_->setObjectName(QStringLiteral("overlayCurrentFile"));
  titles->addWidget(currentFile_);
  header->addLayout(titles, 1);
  column->addLayout(header);

  notice_ = new CloudOutageNotice(card_);
  column->addWidget(notice_);

  overall_ = new QWidget(card_);
  auto* overall = new QVBoxLayout(overall_);
  overall->setContentsMargins(0, 0, 0, 0);
  overall->setSpacing(6);
  auto* overallRow = new QHBoxLayout;
  overallRow->addWidget(
      new NormalText(QStringLiteral("Overall Progress"), 12, 500, ui::colours::secondary, false, 1, overall_));
  overallRow->addStretch();
  percent_ = new NormalText(QString(), 12, 600, ui::colours::text, false, 1, overall_);
  percent_->setObjectName(QStringLiteral("overlayPercent"));
  overallRow->addWidget(percent_);
  overall->addLayout(overallRow);
  overallBar_ = new AnimatedBar(ui::colours::accent, 400, AnimatedBar::Easing::inOut, overall_);
  // setValues() doesn't write percent_ itself; the text arrives here with every step of the bar. A
  // value of 0.456 reads 46%.
  overallBar_->setOnValue(
      [this](qreal value) { percent_->setText(QString::number(std::llround(value * 100)) + QStringLiteral("%")); });
  overall->addWidget(overallBar_);
  column->addWidget(overall_);

  compression_ = makeSection(QStringLiteral("compress"), ui::colours::unsynced, QStringLiteral("Compression"), 300);
  compressionBar_ = compression_.bar;
  column->addWidget(compression_.holder);
  upload_ = makeSection(QStringLiteral("cloud_upload"), ui::colours::synced, QStringLiteral("Upload"), 300);
  uploadBar_ = upload_.bar;
  column->addWidget(upload_.holder);
  skipped_ = makeSection(QStringLiteral("skip_next"), ui::colours::light, QStringLiteral("Skipped"), 300);
  column->addWidget(skipped_.holder);

  timeChip_ = new ui::RoundedFrame(QColor(26, 188, 156, 26), Qt::transparent, 12, card_);
  timeChip_->setObjectName(QStringLiteral("timeChip"));
  timeChip_->setContentsMargins(0, 0, 0, 0);
  auto* chip = new QHBoxLayout(timeChip_);
  chip->setContentsMargins(10, 4, 12, 4);
  chip->setSpacing(6);
  chip->addWidget(iconLabel(QStringLiteral("schedule"), 14, ui::colours::accent, timeChip_));
  timeText_ = new NormalText(QString(), 11, 500, ui::colours::accent, false, 1, timeChip_);
  timeText_->setObjectName(QStringLiteral("overlayTimeRemaining"));
  chip->addWidget(timeText_);
  // Aligned left, the chip keeps its own width instead of being stretched across the column.
  column->addWidget(timeChip_, 0, Qt::AlignLeft);
}

// Builds one titled row with a count at its right end and a bar below. The widgets belong to card_
// through the holder; the caller still has to add the holder to the column, and hiding the holder
// hides the whole section.
SyncProgressOverlay::Section SyncProgressOverlay::makeSection(const QString& icon, const QColor& colour,
                                                              const QString& title, int durationMs) {
  Section section;
  section.holder = new QWidget(card_);
  auto* column = new QVBoxLayout(section.holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(iconLabel(icon, 16, colour, section.holder));
  row->addWidget(new NormalText(title, 12, 500, ui::colours::secondary, false, 1, section.holder));
  row->addStretch();
  section.count = new NormalText(QString(), 12, 600, ui::colours::text, false, 1, section.holder);
  row->addWidget(section.count);
  column->addLayout(row);
  section.bar = new AnimatedBar(colour, durationMs, AnimatedBar::Easing::linear, section.holder);
  column->addWidget(section.bar);
  return section;
}

void SyncProgressOverlay::setOnStop(std::function<void()> stop) { notice_->setOnStop(std::move(stop)); }

void SyncProgressOverlay::restart() {
  for (AnimatedBar* bar : {overallBar_, compression_.bar, upload_.bar, skipped_.bar}) bar->reset();
}

// Takes a full set of values, not a change to the last one: whatever is absent has its line
// hidden. A hidden section's bar gets no target and keeps its old position until it is shown again
// or restart() clears it.
void SyncProgressOverlay::setValues(const Values& values, bool compact) {
  values_ = values;
  compact_ = compact;
  label_->setText(values.label + QStringLiteral("..."));
  currentFile_->setVisible(values.currentFileBeingProcessed.has_value());
  currentFile_->setText(values.currentFileBeingProcessed.value_or(QString()));
  notice_->setOutage(values.cloudOutage);

  // A progress that is missing or not finite hides the overall section rather than showing 0%.
  const bool overall = values.progress && std::isfinite(*values.progress);
  overall_->setVisible(overall);
  // The percentage is the bar's: it shows what the bar shows, also while the bar moves.
  if (overall) overallBar_->setTarget(*values.progress);

  const auto count = [](std::optional<int> done, int total) {
    return QString::number(done.value_or(0)) + QStringLiteral(" / ") + QString::number(total);
  };
  const int compressTotal = values.totalFilesToCompress.value_or(0);
  compression_.holder->setVisible(compressTotal > 0);
  if (compressTotal > 0) {
    compression_.count->setText(count(values.compressedFiles, compressTotal));
    compression_.bar->setTarget(fractionOf(values.compressedFiles, compressTotal));
  }
  const int uploadTotal = values.totalFilesToUpload.value_or(0);
  upload_.holder->setVisible(uploadTotal > 0);
  if (uploadTotal > 0) {
    upload_.count->setText(count(values.uploadedFiles, uploadTotal));
    upload_.bar->setTarget(fractionOf(values.uploadedFiles, uploadTotal));
  }
  // There is no total to measure skipped files against, so the count stands on both sides, as in
  // "3 / 3", and the bar goes to full.
  const int skipped = values.skippedFiles.value_or(0);
  skipped_.holder->setVisible(skipped > 0);
  if (skipped > 0) {
    skipped_.count->setText(count(skipped, skipped));
    skipped_.bar->setTarget(1);
  }
  timeChip_->setVisible(values.estimatedTimeRemaining.has_value());
  timeText_->setText(values.estimatedTimeRemaining.value_or(QString()));
  // One bit for each optional line, so cardHeightFor() can tell when the set of lines has changed:
  // a current file, overall progress and an upload give 1 + 2 + 8 = 11. New counts in the same
  // lines leave it as it is. A further optional line needs a bit of its own, and the mask must be
  // set before placeCard() measures.
  shape_ = (values.currentFileBeingProcessed ? 1 : 0) | (overall ? 2 : 0) | (compressTotal > 0 ? 4 : 0) |
           (uploadTotal > 0 ? 8 : 0) | (skipped > 0 ? 16 : 0) | (values.estimatedTimeRemaining ? 32 : 0) |
           (values.cloudOutage ? 64 : 0);
  placeCard();
}

QString SyncProgressOverlay::labelText() const { return label_->text(); }

// This and the getters below ask isHidden() and not isVisible(), because a line that is switched
// on also counts as not visible while the overlay or its window isn't shown.
std::optional<QString> SyncProgressOverlay::currentFileText() const {
  if (currentFile_->isHidden()) return std::nullopt;
  return currentFile_->text();
}
std::optional<QString> SyncProgressOverlay::percentText() const {
  if (overall_->isHidden()) return std::nullopt;
  return percent_->text();
}
std::optional<QString> SyncProgressOverlay::compressionText() const {
  if (compression_.holder->isHidden()) return std::nullopt;
  return compression_.count->text();
}
std::optional<QString> SyncProgressOverlay::uploadText() const {
  if (upload_.holder->isHidden()) return std::nullopt;
  return upload_.count->text();
}
std::optional<QString> SyncProgressOverlay::skippedText() const {
  if (skipped_.holder->isHidden()) return std::nullopt;
  return skipped_.count->text();
}
std::optional<QString> SyncProgressOverlay::timeRemainingText() const {
  if (timeChip_->isHidden()) return std::nullopt;
  return timeText_->text();
}

void SyncProgressOverlay::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // The backdrop in bands of fewer than 96 lines: Qt hands a translucent fill of more lines to a pool of
  // threads of its own, which it makes anew after 30 s without such a fill. Making them costs the UI thread
  // milliseconds in the overlay's first paint of a sync; a band is filled on this thread in a fraction of that.
  constexpr int kBandLines = 64;
  const QColor backdrop(0, 0, 0, 204);
  const QRect area = event->rect();
  // QRect's bottom() is the last line inside the area, hence the + 1. An area 150 lines high is
  // filled in bands of 64, 64 and 22, which must not overlap, or the translucent colour would
  // darken twice.
  for (int y = area.top(); y <= area.bottom(); y += kBandLines)
    painter.fillRect(QRect(area.left(), y, area.width(), std::min(kBandLines, area.bottom() + 1 - y)), backdrop);
}

void SyncProgressOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout of the overlay holds the card, so it has to be placed by hand at each new size.
  placeCard();
}

int SyncProgressOverlay::cardWidthFor(int areaWidth) const {
  // 500 wide, 90 % of the window in the compact layout; never wider than the area it covers.
  const int wanted = compact_ ? int(window()->width() * 0.9) : 500;
  // The 16 leaves 8 pixels free on either side of the centred card. In the wide layout an area of
  // 900 gives 500 and one of 400 gives 384; below 176 the minimum of 160 takes over.
  return std::max(160, std::min(wanted, areaWidth - 16));
}

// Height the card needs at this width with the present lines and spacing. The margins around the
// body are taken off the width before measuring and added to the height afterwards. If the layout
// gives no height for a width, the card's size hint is used.
int SyncProgressOverlay::cardHeightFor(int cardWidth) const {
  // Asked of the inside's own layout: the card's would answer from what it kept of the inside's last
  // layout pass, before the lines or the spacing changed.
  if (shape_ != measuredShape_) {
    bodyColumn_->invalidate();
    measuredShape_ = shape_;
  }
  const QMargins frame = card_->layout()->contentsMargins() + card_->contentsMargins();
  const int height = bodyColumn_->totalHeightForWidth(cardWidth - frame.left() - frame.right());
  return height > 0 ? height + frame.top() + frame.bottom() : card_->sizeHint().height();
}

// The height an area of this width must have to hold the card at its tightest. It sets the tight
// spacing just to measure and then restores the former one, leaving the card where it is. The 16
// is the same margin placeCard() keeps free. The answer depends on the lines and the compact flag
// from the last setValues().
int SyncProgressOverlay::leastHeight(int areaWidth) {
  const int spacing = bodyColumn_->spacing();
  setSpacing(kTightSpacing);
  const int least = cardHeightFor(cardWidthFor(areaWidth)) + 16;
  setSpacing(spacing);
  return least;
}

void SyncProgressOverlay::setSpacing(int spacing) {
  if (bodyColumn_->spacing() == spacing) return;
  bodyColumn_->setSpacing(spacing);
  // The outer layout caches the size of the body within it, so it must be told to ask again.
  card_->layout()->invalidate();
}

void SyncProgressOverlay::placeCard() {
  const int width = cardWidthFor(this->width());
  // Each placing starts from the normal spacing, so a card that was tightened opens up again once
  // there is room.
  card_->setFixedWidth(width);
  // Its rows closer together where the area is short, so that no line is drawn over another.
  setSpacing(kSpacing);
  // In an area 300 high the card may take 284. If it needs 310 it is tightened and measured again;
  // if it then needs 270, it is placed 15 pixels from the top. A card still too tall is cut to the
  // room there is, though not below 80.
  if (cardHeightFor(width) > this->height() - 16) setSpacing(kTightSpacing);
  const int height = std::min(cardHeightFor(width), std::max(80, this->height() - 16));
  card_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

}  // namespace tarnovella
