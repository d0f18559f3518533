#include "features/portfolio/presentation/widgets/portfolio_card_widget.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/async/clock.h"
#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/tinted_menu.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

namespace tarnovella {
namespace {

struct Badge {
  QString text;
  QColor colour;
};

Badge badgeOf(PortfolioStatus status) {
  switch (status) {
    case PortfolioStatus::published: return {QStringLiteral("Published"), QColor(0x4C, 0xAF, 0x50)};
    case PortfolioStatus::archived: return {QStringLiteral("Archived"), QColor(0x8A, 0x8A, 0x8A)};
    case PortfolioStatus::draft: break;
  }
  return {QStringLiteral("Draft"), QColor(0xFF, 0x98, 0x00)};
}

QString rgba(const QColor& c, int alpha) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

}  // namespace

// ---- PortfolioPreview ----

PortfolioPreview::PortfolioPreview(const std::optional<QString>& url, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("portfolioPreview"));
  setMinimumHeight(60);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  if (!url || url->isEmpty()) return;
  // A failure leaves the placeholder standing; a kept picture arrives at once.
  NetworkImageLoader::load(*url, QSize(640, 400), ImageFit::cover, this,
                           {.done =
                                [this](const QPixmap& picture) {
                                  picture_ = picture;
                                  update();
                                },
                            .failed =
                                [this](const QString&) {
                                  picture_ = QPixmap();
                                  update();
                                }});
}

void PortfolioPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 8, 8);
  painter.setClipPath(clip);
  if (!picture_.isNull()) {
    const QPixmap scaled = picture_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
    return;
  }
  painter.fillRect(rect(), QColor(0x2F, 0x2F, 0x2F));
  const int side = std::clamp(std::min(width(), height()) / 3, 16, 48);
  const QRect iconBox((width() - side) / 2, height() / 2 - side, side, side);
  MaterialIcons::icon(QStringLiteral("work"), side, AppColors::mutedText).paint(&painter, iconBox);
  painter.setPen(AppColors::mutedText);
  painter.setFont(portfolio_ui::font(12));
  painter.drawText(QRect(0, height() / 2 + 6, width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("No preview"));
}

// ---- PortfolioCardWidget ----

PortfolioCardWidget::PortfolioCardWidget(PortfolioEntity portfolio, bool hovered, Actions actions, QWidget* parent)
    : ClickableCard(QColor(0, 0, 0, 120), parent), portfolio_(std::move(portfolio)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("portfolioCard"));
  connect(this, &ClickableCard::clicked, this, [this] {
    if (actions_.onEdit) actions_.onEdit();
  });
  connect(this, &ClickableCard::hovered, this, [this](bool inside) {
    if (onHover) onHover(inside);
  });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  column->addWidget(buildStatusRow());
  column->addWidget(new PortfolioPreview(portfolio_.profileImageUrl, this), 1);
  auto* name = new portfolio_ui::Text(portfolio_.name, 15, QFont::DemiBold, AppColors::mainText, 1, this);
  name->setObjectName(QStringLiteral("portfolioName"));
  column->addWidget(name);
  auto* description =
      new portfolio_ui::Text(portfolio_.description, 12, QFont::Normal, AppColors::secondaryText, 2, this);
  description->setObjectName(QStringLiteral("portfolioDescription"));
  column->addWidget(description);
  auto* stats = new QHBoxLayout;
  stats->setSpacing(12);
  stats->addWidget(
      buildStatItem(QStringLiteral("photo_library"), qsizetype(portfolio_.galleries.size()), QStringLiteral("Photos")));
  stats->addWidget(
      buildStatItem(QStringLiteral("work"), qsizetype(portfolio_.projects.size()), QStringLiteral("Projects")));
  stats->addWidget(
      buildStatItem(QStringLiteral("star"), qsizetype(portfolio_.testimonials.size()), QStringLiteral("Reviews")));
  stats->addStretch();
  column->addLayout(stats);
  auto* updated = new portfolio_ui::Text(QStringLiteral("Updated ") + formatDate(portfolio_.updatedAt), 11,
                                         QFont::Normal, AppColors::mutedText, 1, this);
  updated->setObjectName(QStringLiteral("portfolioUpdated"));
  column->addWidget(updated);
  setHovered(hovered);
}

QWidget* PortfolioCardWidget::buildStatusRow() {
  auto* rowWidget = new QWidget(this);
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  const Badge badge = badgeOf(portfolio_.status);
  auto* label = new QLabel(badge.text, rowWidget);
  label->setObjectName(QStringLiteral("statusBadge"));
  label->setFont(portfolio_ui::font(11, QFont::DemiBold));
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border: 1px solid %3;"
                                      " border-radius: 6px; padding: 2px 8px; }")
                           .arg(badge.colour.name(), rgba(badge.colour, 38), rgba(badge.colour, 140)));
  row->addWidget(label);
  row->addStretch();
  menuButton_ = new QToolButton(rowWidget);
  menuButton_->setObjectName(QStringLiteral("cardMenu"));
  menuButton_->setIcon(MaterialIcons::icon(QStringLiteral("more_vert"), 20, AppColors::secondaryText));
  menuButton_->setIconSize(QSize(20, 20));
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  menuButton_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; padding: 2px; } QToolButton::menu-indicator { image: none; }"));
  auto* menu = new TintedMenu(menuButton_);
  menu->setFont(portfolio_ui::font(13));
  auto add = [this, menu](const QString& value, const QString& label, const QString& icon, const QColor& colour) {
    QAction* action = menu->addAction(MaterialIcons::icon(icon, 16, colour), label);
    action->setData(value);
    // What an entry opens comes once the menu's own click is over: "Edit" replaces the page.
    connect(
        action, &QAction::triggered, this, [this, value] { choose(value); }, Qt::QueuedConnection);
  };
  add(QStringLiteral("edit"), QStringLiteral("Edit"), QStringLiteral("edit"), AppColors::mainText);
  if (portfolio_.status == PortfolioStatus::published) {
    add(QStringLiteral("share"), QStringLiteral("Share"), QStringLiteral("share"), AppColors::mainText);
  } else {
    add(QStringLiteral("publish"), QStringLiteral("Publish"), QStringLiteral("publish"), AppColors::mainText);
  }
  add(QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("delete"), portfolio_ui::kFailure);
  TintedMenu::setTextColour(menu->actions().last(), portfolio_ui::kFailure);
  menu->setStyleSheet(
      QStringLiteral("QMenu { background-color: #2A2A2A; border: 1px solid #3A3A3A; }"
                     "QMenu::item { padding: 6px 24px 6px 12px; }"
                     "QMenu::item:selected { background-color: #333333; }"));
  menuButton_->setMenu(menu);
  row->addWidget(menuButton_);
  return rowWidget;
}

QWidget* PortfolioCardWidget::buildStatItem(const QString& icon, qsizetype count, const QString& label) {
  auto* item = new QWidget(this);
  item->setObjectName(QStringLiteral("stat_") + label);
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* picture = new QLabel(item);
  picture->setPixmap(MaterialIcons::pixmap(icon, 14, AppColors::secondaryText));
  row->addWidget(picture);
  auto* number = new portfolio_ui::Text(QString::number(count), 12, QFont::DemiBold, AppColors::mainText, 1, item);
  number->setObjectName(QStringLiteral("statCount"));
  row->addWidget(number);
  row->addWidget(new portfolio_ui::Text(label, 11, QFont::Normal, AppColors::secondaryText, 1, item));
  return item;
}

QStringList PortfolioCardWidget::menuValues() const {
  QStringList values;
  for (QAction* action : menuButton_->menu()->actions()) values << action->data().toString();
  return values;
}

QStringList PortfolioCardWidget::menuLabels() const {
  QStringList labels;
  for (QAction* action : menuButton_->menu()->actions()) labels << action->text();
  return labels;
}

void PortfolioCardWidget::choose(const QString& value) {
  const QString chosen = value.toLower();
  const std::function<void()>* action = nullptr;
  if (chosen == QLatin1String("edit")) action = &actions_.onEdit;
  if (chosen == QLatin1String("publish")) action = &actions_.onPublish;
  if (chosen == QLatin1String("share")) action = &actions_.onShare;
  if (chosen == QLatin1String("delete")) action = &actions_.onDelete;
  if (action && *action) (*action)();
}

QString PortfolioCardWidget::formatDate(const DateTime& updatedAt) {
  const qint64 elapsed = WallClock::instance().nowMicros() - updatedAt.microsecondsSinceEpoch();
  constexpr qint64 kMinute = 60'000'000;
  const qint64 minutes = elapsed / kMinute;
  const qint64 hours = minutes / 60;
  const qint64 days = hours / 24;
  if (days > 7) {
    const QDate date = updatedAt.toQDateTime().date();
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
  }
  if (days >= 1) return QString::number(days) + QStringLiteral("d ago");
  if (hours >= 1) return QString::number(hours) + QStringLiteral("h ago");
  if (minutes < 1) return QStringLiteral("Just now");
  return QString::number(minutes) + QStringLiteral("m ago");
}

}  // namespace tarnovella
