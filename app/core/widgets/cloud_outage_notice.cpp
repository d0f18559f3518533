#include "core/widgets/cloud_outage_notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <chrono>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/normal_text.h"

namespace tarnovella {

namespace {
const QColor kWarning{0xFF, 0xB7, 0x4D};
}  // namespace

CloudOutageNotice::CloudOutageNotice(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("cloudOutageNotice"));
  setStyleSheet(
      QStringLiteral("QFrame#cloudOutageNotice { background-color: rgba(255, 183, 77, 26); "
                     "border: 1px solid rgba(255, 183, 77, 90); border-radius: 8px; }"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 6, 6);
  row->setSpacing(8);
  auto* icon = new QLabel(this);
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("cloud_off"), 18, kWarning));
  icon->setFixedSize(18, 18);
  row->addWidget(icon, 0, Qt::AlignTop);
  text_ = new NormalText(QString(), 12, 500, kWarning, false, 3, this);
  text_->setObjectName(QStringLiteral("cloudOutageText"));
  text_->setWordWrap(true);
  row->addWidget(text_, 1);
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("cloudOutageStop"));
  stop_->setCursor(Qt::PointingHandCursor);
  stop_->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; font-weight: 600; background: transparent; border: 1px solid %1; "
                     "border-radius: 6px; padding: 3px 12px; }"
                     "QPushButton:hover { background: rgba(255, 183, 77, 40); }")
          .arg(kWarning.name()));
  stop_->hide();
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (onStop_) onStop_();
  });
  row->addWidget(stop_, 0, Qt::AlignVCenter);
  hide();
}

CloudOutageNotice::~CloudOutageNotice() {
  if (tick_) Clock::instance().cancel(tick_);
}

void CloudOutageNotice::setOutage(const std::optional<CloudOutage>& outage) {
  if (outage == outage_) return;
  outage_ = outage;
  refresh();
}

void CloudOutageNotice::setOnStop(std::function<void()> stop) {
  onStop_ = std::move(stop);
  stop_->setVisible(bool(onStop_));
}

QString CloudOutageNotice::text() const { return isHidden() ? QString() : text_->text(); }

void CloudOutageNotice::refresh() {
  Clock& clock = Clock::instance();
  if (tick_) clock.cancel(tick_);
  tick_ = 0;
  setVisible(outage_.has_value());
  if (!outage_) return;
  const qint64 now = clock.nowMs();
  text_->setText(outage_->text(now));
  // The countdown moves once a second, until the next try is due.
  if (!outage_->nextTryAtMs || *outage_->nextTryAtMs <= now) return;
  const qint64 toNextSecond = (*outage_->nextTryAtMs - now) % 1000;
  QPointer<CloudOutageNotice> self(this);
  tick_ = clock.callAfter(std::chrono::milliseconds(toNextSecond == 0 ? 1000 : toNextSecond), [self] {
    if (!self) return;
    self->tick_ = 0;
    self->refresh();
  });
}

}  // namespace tarnovella
