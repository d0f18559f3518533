#include "features/authentication/presentation/widgets/auth_widgets.h"

#include "core/bloc/dev_log.h"
#include "core/config/app_config.h"
#include "core/config/app_context.h"
#include "core/theme/app_theme.h"
#include "tarnovella/engine/request_channel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QTimer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

namespace tarnovella {

namespace {

// Icons are drawn on a 24-unit grid and scaled into the target square.
void drawIcon(QPainter& p, const QRectF& target, AuthIcon icon, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(target.topLeft());
  p.scale(target.width() / 24.0, target.height() / 24.0);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case AuthIcon::camera:
      p.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
      p.drawLine(QPointF(8, 7), QPointF(10, 4));
      p.drawLine(QPointF(10, 4), QPointF(14, 4));
      p.drawLine(QPointF(14, 4), QPointF(16, 7));
      p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
      break;
    case AuthIcon::email:
      p.drawRoundedRect(QRectF(3, 6, 18, 13), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(12, 13), QPointF(20.5, 7)}));
      break;
    case AuthIcon::lock:
    case AuthIcon::lockReset:
      p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
      p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
      p.drawLine(QPointF(8, 10), QPointF(8, 11));
      p.drawLine(QPointF(16, 10), QPointF(16, 11));
      if (icon == AuthIcon::lockReset) {
        p.drawPoint(QPointF(12, 16));
      }
      break;
    case AuthIcon::person:
      p.drawEllipse(QPointF(12, 8), 4, 4);
      p.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
      break;
    case AuthIcon::people:
      p.drawEllipse(QPointF(9, 8), 3, 3);
      p.drawArc(QRectF(3, 14, 12, 12), 0, 180 * 16);
      p.drawEllipse(QPointF(16, 9), 2.5, 2.5);
      p.drawArc(QRectF(12, 15, 10, 10), 0, 180 * 16);
      break;
    case AuthIcon::phone:
      p.drawRoundedRect(QRectF(7, 3, 10, 18), 2, 2);
      p.drawLine(QPointF(11, 18), QPointF(13, 18));
      break;
    case AuthIcon::eye:
    case AuthIcon::eyeOff: {
      QPainterPath eye;
      eye.moveTo(2, 12);
      eye.quadTo(12, 2, 22, 12);
      eye.quadTo(12, 22, 2, 12);
      p.drawPath(eye);
      p.drawEllipse(QPointF(12, 12), 3, 3);
      if (icon == AuthIcon::eyeOff) p.drawLine(QPointF(4, 20), QPointF(20, 4));
      break;
    }
    case AuthIcon::cloudUpload: {
      QPainterPath cloud;
      cloud.moveTo(7, 18);
      cloud.cubicTo(1, 18, 2, 10, 8, 11);
      cloud.cubicTo(9, 4, 18, 5, 18, 11);
      cloud.cubicTo(23, 11, 23, 18, 17, 18);
      p.drawPath(cloud);
      p.drawLine(QPointF(12, 20), QPointF(12, 12));
      p.drawPolyline(QPolygonF({QPointF(9, 15), QPointF(12, 12), QPointF(15, 15)}));
      break;
    }
    case AuthIcon::share:
      p.drawEllipse(QPointF(18, 5), 2.5, 2.5);
      p.drawEllipse(QPointF(6, 12), 2.5, 2.5);
      p.drawEllipse(QPointF(18, 19), 2.5, 2.5);
      p.drawLine(QPointF(8, 11), QPointF(16, 6));
      p.drawLine(QPointF(8, 13), QPointF(16, 18));
      break;
    case AuthIcon::shield: {
      QPainterPath shield;
      shield.moveTo(12, 3);
      shield.lineTo(20, 6);
      shield.cubicTo(20, 14, 17, 19, 12, 21);
      shield.cubicTo(7, 19, 4, 14, 4, 6);
      shield.closeSubpath();
      p.drawPath(shield);
      p.drawPolyline(QPolygonF({QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)}));
      break;
    }
    case AuthIcon::rocket: {
      QPainterPath body;
      body.moveTo(12, 2);
      body.cubicTo(17, 6, 16, 13, 15, 16);
      body.lineTo(9, 16);
      body.cubicTo(8, 13, 7, 6, 12, 2);
      p.drawPath(body);
      p.drawEllipse(QPointF(12, 9), 1.5, 1.5);
      p.drawLine(QPointF(10, 19), QPointF(10, 21));
      p.drawLine(QPointF(14, 19), QPointF(14, 21));
      break;
    }
    case AuthIcon::business:
      p.drawRect(QRectF(4, 8, 9, 13));
      p.drawRect(QRectF(13, 12, 7, 9));
      p.drawLine(QPointF(7, 12), QPointF(10, 12));
      p.drawLine(QPointF(7, 16), QPointF(10, 16));
      break;
    case AuthIcon::globe:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QPointF(12, 12), 4, 9);
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      break;
    case AuthIcon::info:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      p.drawPoint(QPointF(12, 7.5));
      break;
  }
  p.restore();
}

QString fieldStyle(const QString& outline) {
  return QStringLiteral(
             "QLineEdit, QComboBox { background: #2A2A2A; color: #E8E8E8; border: 1px solid %1;"
             " border-radius: 10px; padding: 8px 10px; font-size: 13px; }"
             "QLineEdit:focus, QComboBox:focus { border: 1px solid %2; }")
      .arg(outline, outline == AuthColors::fieldError.name() ? outline : AuthColors::accent.name());
}

QLabel* makeErrorLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("fieldError"));
  label->setStyleSheet(QStringLiteral("color: #E57373; font-size: 11px;"));
  label->setWordWrap(true);
  label->hide();
  return label;
}

}  // namespace

QIcon authIcon(AuthIcon icon, const QColor& colour, int size) {
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  drawIcon(p, QRectF(0, 0, size, size), icon, colour);
  return QIcon(pixmap);
}

IconTile::IconTile(AuthIcon icon, int size, bool gradient, const QColor& tint, QWidget* parent)
    : QWidget(parent), icon(icon), gradient(gradient), tint(tint) {
  setFixedSize(size, size);
}

void IconTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  if (gradient) {
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, AuthColors::accent);
    fill.setColorAt(1, AuthColors::gradientEnd);
    p.setBrush(fill);
  } else {
    QColor tinted = tint;
    tinted.setAlphaF(0.18);
    p.setBrush(tinted);
  }
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(box, box.width() * 0.25, box.height() * 0.25);
  const qreal inner = box.width() * 0.55;
  drawIcon(p, QRectF((box.width() - inner) / 2, (box.height() - inner) / 2, inner, inner), icon,
           gradient ? QColor(Qt::white) : tint);
}

GradientButton::GradientButton(const QString& text, int height, QWidget* parent) : QPushButton(text, parent) {
  setFixedHeight(height);
  setCursor(Qt::PointingHandCursor);
  spinner = new QTimer(this);
  spinner->setInterval(16);
  connect(spinner, &QTimer::timeout, this, [this] {
    angle = (angle + 12) % 360;
    update();
  });
}

void GradientButton::setBusy(bool value) {
  if (busy == value) return;
  busy = value;
  setEnabled(!busy);
  if (busy) {
    spinner->start();
  } else {
    spinner->stop();
  }
  update();
}

void GradientButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(rect().topLeft(), rect().topRight());
  fill.setColorAt(0, AuthColors::accent);
  fill.setColorAt(1, AuthColors::gradientEnd);
  p.setOpacity(isEnabled() || busy ? 1.0 : 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  if (busy) {
    const qreal d = 20;
    const QRectF ring((width() - d) / 2, (height() - d) / 2, d, d);
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(ring, -angle * 16, 270 * 16);
    return;
  }
  p.setPen(Qt::white);
  QFont f = font();
  f.setPixelSize(14);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.drawText(rect(), Qt::AlignCenter, text());
}

ModernTextField::ModernTextField(const QString& label, const QString& hint, AuthIcon icon, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  title = makeText(label, 12, QFont::Medium, AppColors::mainText, false, this);
  edit = new QLineEdit(this);
  edit->setPlaceholderText(hint);
  edit->addAction(authIcon(icon, AppColors::secondaryText), QLineEdit::LeadingPosition);
  edit->setStyleSheet(fieldStyle(AppColors::border.name()));
  error = makeErrorLabel(this);
  column->addWidget(title);
  column->addWidget(edit);
  column->addWidget(error);
}

void ModernTextField::setPasswordToggle(bool enabled) {
  if (!enabled) {
    edit->setEchoMode(QLineEdit::Normal);
    return;
  }
  edit->setEchoMode(QLineEdit::Password);
  if (!eyeAction) {
    // An open eye while the text is hidden, a crossed-out eye while it is shown.
    eyeAction = edit->addAction(authIcon(AuthIcon::eye, AppColors::secondaryText), QLineEdit::TrailingPosition);
    eyeAction->setObjectName(QStringLiteral("togglePasswordVisibility"));
    connect(eyeAction, &QAction::triggered, this, &ModernTextField::toggleTextHidden);
  }
}

void ModernTextField::toggleTextHidden() {
  const bool hide = !isTextHidden();
  edit->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
  if (eyeAction) eyeAction->setIcon(authIcon(hide ? AuthIcon::eye : AuthIcon::eyeOff, AppColors::secondaryText));
}

bool ModernTextField::validate() {
  const auto message = validator ? validator(edit->text()) : std::nullopt;
  showError(message);
  return !message;
}

QString ModernTextField::errorText() const { return error->isHidden() ? QString() : error->text(); }

void ModernTextField::showError(const std::optional<QString>& message) {
  error->setText(message.value_or(QString()));
  error->setVisible(message.has_value());
  edit->setStyleSheet(fieldStyle(message ? AuthColors::fieldError.name() : AppColors::border.name()));
}

ModernDropdownField::ModernDropdownField(const QString& label, const QString& hint, AuthIcon icon,
                                         const QStringList& options, const QString& requiredMessage, QWidget* parent)
    : QWidget(parent), requiredMessage(requiredMessage) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  title = makeText(label, 12, QFont::Medium, AppColors::mainText, false, this);
  box = new QComboBox(this);
  box->setPlaceholderText(hint);
  box->setIconSize(QSize(18, 18));
  for (const QString& option : options) box->addItem(option);
  box->setCurrentIndex(-1);
  box->setStyleSheet(fieldStyle(AppColors::border.name()));
  // The leading icon sits in front of the placeholder and the chosen text alike.
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* leading = new QLabel(this);
  leading->setPixmap(authIcon(icon, AppColors::secondaryText).pixmap(18, 18));
  row->addWidget(leading);
  row->addWidget(box, 1);
  error = makeErrorLabel(this);
  column->addWidget(title);
  column->addLayout(row);
  column->addWidget(error);
  connect(box, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    if (box->currentIndex() >= 0) Q_EMIT chosen(text);
  });
}

QString ModernDropdownField::value() const { return box->currentIndex() >= 0 ? box->currentText() : QString(); }

void ModernDropdownField::choose(const QString& option) { box->setCurrentIndex(box->findText(option)); }

bool ModernDropdownField::validate() {
  const bool ok = !value().isEmpty();
  error->setText(ok ? QString() : requiredMessage);
  error->setVisible(!ok);
  box->setStyleSheet(fieldStyle(ok ? AppColors::border.name() : AuthColors::fieldError.name()));
  return ok;
}

QString ModernDropdownField::errorText() const { return error->isHidden() ? QString() : error->text(); }

QWidget* makeFeatureItem(AuthIcon icon, const QString& title, const QString& line, int titleSize, int lineSize,
                         QWidget* parent) {
  auto* item = new QWidget(parent);
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(new IconTile(icon, 40, false, AuthColors::accent, item), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(makeText(title, titleSize, QFont::DemiBold, AppColors::mainText, false, item));
  auto* sub = makeText(line, lineSize, QFont::Normal, AppColors::secondaryText, false, item);
  sub->setWordWrap(true);
  texts->addWidget(sub);
  row->addLayout(texts, 1);
  return item;
}

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
  QLabel::mouseReleaseEvent(event);
}

QLabel* makeText(const QString& text, int size, int weight, const QColor& colour, bool centred, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(size);
  f.setWeight(QFont::Weight(weight));
  label->setFont(f);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
  if (centred) label->setAlignment(Qt::AlignCenter);
  return label;
}

namespace {

std::function<void(const QString&)>& privacyOpener() {
  static std::function<void(const QString&)> opener;
  return opener;
}

void logOpenFailure(const QString& error) { devLog(QStringLiteral("failed to open privacy policy : ") + error); }

}  // namespace

QString privacyPolicyUrl() { return AppConfig::webAppBaseUrl() + QStringLiteral("/privacy-policy/"); }

void setPrivacyPolicyOpener(std::function<void(const QString& url)> opener) { privacyOpener() = std::move(opener); }

void openPrivacyPolicy() {
  const QString url = privacyPolicyUrl();
  try {
    if (privacyOpener()) {
      privacyOpener()(url);
      return;
    }
    const engine::Messenger& messenger = AppContext::messenger();
    if (!messenger) throw std::runtime_error("the URL launcher is not available");
    const engine::RequestChannel channel(messenger, "tarnovella/url_launcher/launch");
    const bool sent = channel.send({engine::EncodableValue(url.toStdString())}, [](engine::ChannelResult result) {
      if (!result) {
        logOpenFailure(QString::fromStdString(result.error().code) + QStringLiteral(": ") +
                       QString::fromStdString(result.error().message));
      } else if (const bool* opened = result->getIf<bool>(); opened && !*opened) {
        logOpenFailure(QStringLiteral("the browser refused the address"));
      }
    });
    if (!sent) throw std::runtime_error("the engine is gone");
  } catch (const std::exception& error) {
    logOpenFailure(QString::fromUtf8(error.what()));
  }
}

AuthPageFrame::AuthPageFrame(QWidget* left, QWidget* right, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("authScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea#authScroll, QScrollArea#authScroll > QWidget > QWidget"
                     " { background: transparent; }"));
  outer->addWidget(scroll);

  auto* canvas = new QWidget;
  canvas->setAttribute(Qt::WA_TranslucentBackground);
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(24, 24, 24, 24);
  auto* content = new QWidget(canvas);
  content->setMaximumWidth(1200);
  auto* halves = new QHBoxLayout(content);
  halves->setSpacing(32);
  halves->addWidget(left, 1, Qt::AlignVCenter);
  auto* rightHalf = new QWidget(content);
  auto* rightLayout = new QHBoxLayout(rightHalf);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(right, 0, Qt::AlignCenter);
  halves->addWidget(rightHalf, 1);
  centring->addWidget(content, 1, Qt::AlignVCenter);
  scroll->setWidget(canvas);
}

void AuthPageFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient fill(rect().topLeft(), rect().bottomRight());
  fill.setColorAt(0, QColor(0x12, 0x12, 0x12));
  fill.setColorAt(1, QColor(0x2C, 0x2C, 0x2C));
  p.fillRect(rect(), fill);
}

QFrame* makeCard(int width, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("authCard"));
  card->setFixedWidth(width);
  card->setStyleSheet(
      QStringLiteral("QFrame#authCard { background: #1E1E1E; border: 1px solid #3A3A3A;"
                     " border-radius: 16px; }"));
  return card;
}

}  // namespace tarnovella
