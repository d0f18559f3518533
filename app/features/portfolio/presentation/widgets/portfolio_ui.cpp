#include "features/portfolio/presentation/widgets/portfolio_ui.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config/app_config.h"
#include "core/services/local_image_loader.h"
#include "core/services/network_image_loader.h"
#include "core/services/app_functions.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/combo_box_look.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/snack_bars.h"

namespace tarnovella::portfolio_ui {

QFont font(int pixelSize, int weight) {
  QFont f(QStringLiteral("Inter"));
  QStringList families{QStringLiteral("Inter")};
  families << AppTheme::fontFamilies();
  f.setFamilies(families);
  f.setPixelSize(pixelSize);
  f.setWeight(QFont::Weight(weight));
  return f;
}

QString styleSheet() {
  return QStringLiteral(
             "QLineEdit, QPlainTextEdit { background-color: #2A2A2A; color: #E8E8E8; border: 1px solid #3A3A3A;"
             "  border-radius: 8px; padding: 8px 10px; font-size: 13px; }"
             "QLineEdit:focus, QPlainTextEdit:focus { border: 1px solid #1ABC9C; }"
             "QLineEdit[invalid=\"true\"], QPlainTextEdit[invalid=\"true\"] { border: 1px solid #E57373; }"
             "QPushButton { border-radius: 8px; padding: 8px 14px; font-size: 13px; font-weight: 600; }"
             "QPushButton#primary { background-color: #1ABC9C; color: #101010; border: none; }"
             "QPushButton#primary:disabled { background-color: #3A3A3A; color: #8A8A8A; }"
             "QPushButton#outlined { background: transparent; color: #E8E8E8; border: 1px solid #3A3A3A; }"
             "QPushButton#secondary { background: transparent; color: #B3B3B3; border: 1px solid #3A3A3A; }"
             "QPushButton#danger { background-color: #E53E3E; color: #FFFFFF; border: none; }"
             "QPushButton#danger:disabled { background-color: #3A3A3A; color: #8A8A8A; }"
             "QPushButton#publish { background-color: #FF6F3C; color: #FFFFFF; border: none; }"
             "QPushButton#unpublish { background-color: #E57373; color: #FFFFFF; border: none; }"
             "QPushButton#publish:disabled, QPushButton#unpublish:disabled { background-color: #5A4A40; color: "
             "#D0D0D0; }"
             "QToolButton { background: transparent; border: none; padding: 4px; border-radius: 6px; }"
             "QToolButton:hover { background-color: #333333; }"
             "QToolButton::menu-indicator { image: none; }"
             "QFrame#panel { background-color: #242424; border: 1px solid #3A3A3A; border-radius: 12px; }"
             "QFrame#itemCard { background-color: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 10px; }"
             "QLabel#chip, QLabel#featureChip { background-color: #333333; color: #B3B3B3; border-radius: 8px; "
             "padding: 2px "
             "8px;"
             "  font-size: 11px; }"
             "QLabel#accentChip { background-color: rgba(26, 188, 156, 40); color: #1ABC9C; border-radius: 8px;"
             "  padding: 2px 8px; font-size: 11px; }"
             "QScrollArea { background: transparent; border: none; }"
             "QComboBox { background-color: #2A2A2A; color: #E8E8E8; border: 1px solid #3A3A3A; border-radius: 8px;"
             "  padding: 6px 34px 6px 10px; font-size: 13px; }") +
         QLatin1String(kPlainComboBoxArrowSheet);
}

void showSuccess(QWidget* context, const QString& message) {
  SnackBars::show(context, message, kSuccess, kMessageTime);
}

void showFailure(QWidget* context, const QString& message) {
  SnackBars::show(context, message, kFailure, kMessageTime);
}

QString publicUrl(const QString& portfolioId) {
  QUrl base(AppConfig::webAppBaseUrl());
  base.setScheme(QStringLiteral("http"));
  QString text = base.toString();
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text + QStringLiteral("/app/portfolio/") + portfolioId;
}

void copyPublicUrl(QWidget* context, const QString& portfolioId) {
  AppFunctions::copyToClipboard(publicUrl(portfolioId));
  SnackBars::show(context, QStringLiteral("Portfolio URL copied to clipboard!"), kSuccess, kLinkCopiedTime);
}

void loadPicture(const QString& source, QSize box, QObject* receiver, PictureCallbacks callbacks) {
  if (source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"))) {
    NetworkImageLoader::load(source, box, ImageFit::cover, receiver, std::move(callbacks));
  } else if (source.isEmpty()) {
    if (callbacks.failed) callbacks.failed(QStringLiteral("No picture"));
  } else {
    LocalImageLoader::load(source, box, ImageFit::cover, receiver, std::move(callbacks));
  }
}

QPixmap coverPixmap(const QPixmap& picture, QSize size, qreal ratio) {
  QPixmap out(QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)));
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF source = QSizeF(picture.size()) / picture.devicePixelRatio();
  const QSizeF shown = source.scaled(QSizeF(size), Qt::KeepAspectRatioByExpanding);
  painter.drawPixmap(QRectF(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown),
                     picture, QRectF(QPointF(0, 0), QSizeF(picture.size())));
  return out;
}

QPixmap brokenImagePixmap(QSize size, qreal ratio) {
  QPixmap out(QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)));
  out.setDevicePixelRatio(ratio);
  out.fill(AppColors::surface);
  QPainter painter(&out);
  const int side = std::max(12, std::min(size.width(), size.height()) / 3);
  MaterialIcons::icon(QStringLiteral("broken_image"), side, AppColors::mutedText)
      .paint(&painter, QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side));
  return out;
}

// ---- Text ----

Text::Text(const QString& text, int pixelSize, int weight, const QColor& colour, std::optional<int> maxLines,
           QWidget* parent)
    : QLabel(parent), full_(text), maxLines_(maxLines) {
  setFont(portfolio_ui::font(pixelSize, weight));
  QPalette p = palette();
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
  setText(text);
  setTextFormat(Qt::PlainText);
  if (!maxLines_) {
    setWordWrap(true);
  } else {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(fontMetrics().lineSpacing() * *maxLines_ + 2);
  }
}

QSize Text::sizeHint() const {
  if (!maxLines_) return QLabel::sizeHint();
  return QSize(fontMetrics().horizontalAdvance(full_) + 2, fontMetrics().lineSpacing() * *maxLines_ + 2);
}

QSize Text::minimumSizeHint() const {
  if (!maxLines_) return QLabel::minimumSizeHint();
  return QSize(10, sizeHint().height());
}

void Text::paintEvent(QPaintEvent* event) {
  if (!maxLines_) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  const QFontMetrics metrics(font());
  const int width = std::max(1, contentsRect().width());
  const auto xFor = [&](const QString& text) -> qreal {
    if (alignment() & Qt::AlignHCenter) return (width - metrics.horizontalAdvance(text)) / 2.0;
    if (alignment() & Qt::AlignRight) return width - metrics.horizontalAdvance(text);
    return 0;
  };
  QTextLayout layout(full_, font());
  layout.beginLayout();
  qreal y = 0;
  int lines = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    ++lines;
    const bool last = lines == *maxLines_;
    if (last) {
      const QString rest = metrics.elidedText(full_.mid(line.textStart()).simplified(), Qt::ElideRight, width);
      painter.drawText(QPointF(xFor(rest), y + metrics.ascent()), rest);
      break;
    }
    const QString part = full_.mid(line.textStart(), line.textLength()).trimmed();
    painter.drawText(QPointF(xFor(part), y + metrics.ascent()), part);
    y += metrics.lineSpacing();
  }
  layout.endLayout();
}

// ---- buttons and fields ----

QPushButton* button(const QString& text, const char* role, QWidget* parent, const QString& icon,
                    const QColor& iconColour) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(role));
  b->setAutoDefault(false);
  b->setDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(portfolio_ui::font(13, QFont::DemiBold));
  if (!icon.isEmpty()) {
    b->setIcon(MaterialIcons::icon(icon, 18, iconColour));
    b->setIconSize(QSize(18, 18));
  }
  return b;
}

Field::Field(const QString& label, const QString& hint, int lines, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* title = new Text(label, 13, QFont::Medium, AppColors::secondaryText, 1, this);
  title->setObjectName(QStringLiteral("fieldLabel"));
  column->addWidget(title);
  if (lines <= 1) {
    line_ = new QLineEdit(this);
    line_->setPlaceholderText(hint);
    line_->setFont(portfolio_ui::font(13));
  } else {
    area_ = new QPlainTextEdit(this);
    area_->setPlaceholderText(hint);
    area_->setFont(portfolio_ui::font(13));
    area_->setTabChangesFocus(true);
    area_->setFixedHeight(area_->fontMetrics().lineSpacing() * lines + 22);
  }
  column->addWidget(input());
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("fieldError"));
  error_->setFont(portfolio_ui::font(12));
  error_->setWordWrap(true);
  QPalette p = error_->palette();
  p.setColor(QPalette::WindowText, kFailure);
  error_->setPalette(p);
  error_->hide();
  column->addWidget(error_);
}

QWidget* Field::input() const { return line_ ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(area_); }

QString Field::text() const { return line_ ? line_->text() : area_->toPlainText(); }

void Field::setText(const QString& text) {
  if (line_) {
    line_->setText(text);
  } else {
    area_->setPlainText(text);
  }
}

void Field::reserveErrorLine() {
  errorLineReserved_ = true;
  error_->setMinimumHeight(error_->fontMetrics().lineSpacing());
  error_->show();
}

void Field::setError(const QString& message) {
  error_->setText(message);
  error_->setVisible(errorLineReserved_ || !message.isEmpty());
  input()->setProperty("invalid", !message.isEmpty());
  input()->style()->unpolish(input());
  input()->style()->polish(input());
}

QString Field::error() const { return error_->isVisible() || !error_->text().isEmpty() ? error_->text() : QString(); }

QVBoxLayout* dialogFrame(QDialog* dialog, const QString& title, int width) {
  dialog->setStyleSheet(QStringLiteral("QDialog { background-color: #242424; }") + styleSheet());
  dialog->setWindowTitle(title);
  dialog->setFont(portfolio_ui::font(13));
  dialog->setMinimumWidth(width);
  // Over a dimmed, blurred picture of the window, as every dialog; focus goes back to the page after it.
  new BlurBehind(dialog, 5);
  returnToWindowOnClose(dialog);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(14);
  auto* heading = new Text(title, 18, QFont::DemiBold, AppColors::mainText, 1, dialog);
  heading->setObjectName(QStringLiteral("dialogTitle"));
  column->addWidget(heading);
  return column;
}

QVBoxLayout* modalDialogFrame(QDialog* dialog, const QString& name, const QString& title, int width) {
  dialog->setObjectName(name);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  return dialogFrame(dialog, title, width);
}

DialogButtons dialogButtons(QDialog* dialog, QBoxLayout* column, const QString& confirmText, const char* confirmRole) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  const DialogButtons buttons{button(QStringLiteral("Cancel"), "secondary", dialog),
                              button(confirmText, confirmRole, dialog)};
  row->addWidget(buttons.cancel);
  row->addWidget(buttons.confirm);
  column->addLayout(row);
  QObject::connect(buttons.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return buttons;
}

QWidget* sectionHeader(const QString& title, const QString& addLabel, std::function<void()> onAdd, QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("sectionHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new Text(title, 18, QFont::DemiBold, AppColors::mainText, 1, header), 1);
  auto* add = button(addLabel, "primary", header, QStringLiteral("add"));
  QObject::connect(add, &QPushButton::clicked, header, [onAdd = std::move(onAdd)] { onAdd(); });
  row->addWidget(add);
  return header;
}

QWidget* emptyPanel(const QString& icon, const QString& line, const QString& detail, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("itemCard"));
  panel->setProperty("empty", true);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(24, 32, 24, 32);
  column->setSpacing(8);
  auto* picture = new QLabel(panel);
  picture->setPixmap(MaterialIcons::pixmap(icon, 48, AppColors::mutedText));
  column->addWidget(picture, 0, Qt::AlignHCenter);
  auto* title = new Text(line, 15, QFont::DemiBold, AppColors::mainText, {}, panel);
  title->setObjectName(QStringLiteral("emptyLine"));
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  auto* more = new Text(detail, 12, QFont::Normal, AppColors::secondaryText, {}, panel);
  more->setAlignment(Qt::AlignHCenter);
  column->addWidget(more);
  return panel;
}

QToolButton* iconButton(const QString& icon, const QColor& colour, const QString& toolTip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setIcon(MaterialIcons::icon(icon, 18, colour));
  b->setIconSize(QSize(18, 18));
  b->setToolTip(toolTip);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QLabel* chip(const QString& text, bool accent, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(accent ? QStringLiteral("accentChip") : QStringLiteral("chip"));
  label->setTextFormat(Qt::PlainText);
  label->setFont(portfolio_ui::font(11, QFont::Medium));
  return label;
}

void refillCards(QBoxLayout* cards, int count, const std::function<QWidget*()>& empty,
                 const std::function<QWidget*(int)>& card) {
  while (QLayoutItem* item = cards->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  if (count == 0) {
    QWidget* panel = empty();
    cards->addWidget(panel);
    panel->show();
    return;
  }
  for (int i = 0; i < count; ++i) {
    QWidget* made = card(i);
    cards->addWidget(made);
    made->show();
  }
}

void addItemActions(QBoxLayout* row, QWidget* card, const QString& editTip, const QString& deleteTip,
                    std::function<void()> onEdit, std::function<void()> onDelete, Qt::Alignment alignment) {
  QToolButton* edit = iconButton(QStringLiteral("edit"), AppColors::secondaryText, editTip, card);
  QObject::connect(edit, &QToolButton::clicked, card, std::move(onEdit));
  row->addWidget(edit, 0, alignment);
  QToolButton* remove = iconButton(QStringLiteral("delete"), kDanger, deleteTip, card);
  QObject::connect(remove, &QToolButton::clicked, card, std::move(onDelete));
  row->addWidget(remove, 0, alignment);
}

QDialog* confirmDelete(QWidget* parent, const QString& title, const QString& text, std::function<void()> onDelete) {
  auto* dialog = new QDialog(parent);
  auto* column = modalDialogFrame(dialog, QStringLiteral("confirmDeleteDialog"), title, 380);
  auto* line = new Text(text, 13, QFont::Normal, AppColors::secondaryText, {}, dialog);
  line->setObjectName(QStringLiteral("confirmText"));
  column->addWidget(line);
  QPushButton* remove = dialogButtons(dialog, column, QStringLiteral("Delete"), "danger").confirm;
  QObject::connect(remove, &QPushButton::clicked, dialog, [dialog, onDelete = std::move(onDelete)] {
    dialog->accept();
    if (onDelete) onDelete();
  });
  dialog->show();
  return dialog;
}

QStringList commaSeparated(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  QStringList parts;
  for (const QString& part : trimmed.split(QLatin1Char(','))) parts << part.trimmed();
  return parts;
}

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += lineHeight + gap_;
      lineHeight = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), QSize(std::min(hint.width(), area.width()), hint.height())));
    x += hint.width() + gap_;
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace tarnovella::portfolio_ui
