/*
 * Draws and builds the parts that the sign-in and sign-up pages share: icon tiles, the gradient
 * button, input rows, links, the card and the scrolling frame around a page's two halves. In an
 * input row, validate() sets the message, its visibility and the outline in one go, so that
 * errorText() and the look agree. The policy links end in openPrivacyPolicy(), which uses a
 * replaceable opener or, without one, a message to the engine. That opener is shared by all pages;
 * everything else here belongs to its own widget.
 */
#include "features/authentication/presentation/widgets/auth_widgets.h"

#include "core/bloc/dev_log.h"
#include "core/config/app_config.h"
#include "core/config/app_context.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/combo_box_look.h"
#include "tarnovella/engine/request_channel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTimer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

namespace tarnovella {

namespace {

constexpr int kFieldIconSize = 20;

QIcon fieldIcon(const QString& name) { return MaterialIcons::icon(name, kFieldIconSize, AppColors::secondaryText); }

// The first colour is the outline at rest, the second the one with focus. A failed field keeps the
// error colour while it is typed in, and any other turns to the accent. The choice compares colour
// names, so a caller marks a failure by passing exactly AuthColors::fieldError.name().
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
  // Hidden rather than just empty, so that it takes no height in the column. errorText() reads
  // this flag as "no error".
  label->hide();
  return label;
}

}  // namespace

IconTile::IconTile(const QString& icon, int size, bool gradient, const QColor& tint, QWidget* parent)
    : QWidget(parent), icon_(icon), gradient_(gradient), tint_(tint) {
  MaterialIcons::codepoint(icon_);  // an unknown name fails here, not at the first paint
  setFixedSize(size, size);
}

void IconTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  if (gradient_) {
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, AuthColors::accent);
    fill.setColorAt(1, AuthColors::gradientEnd);
    p.setBrush(fill);
  } else {
    // A copy, because tint_ itself must stay at full strength for the icon drawn on top.
    QColor tinted = tint_;
    tinted.setAlphaF(0.18);
    p.setBrush(tinted);
  }
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(box, box.width() * 0.25, box.height() * 0.25);
  // A tile of 64 gets corners of 16 and an icon of 35 (64 x 0.55 = 35.2, rounded), placed 14 from
  // the left and the top.
  const int inner = qRound(box.width() * 0.55);
  MaterialIcons::icon(icon_, inner, gradient_ ? QColor(Qt::white) : tint_)
      .paint(&p, QRect((width() - inner) / 2, (height() - inner) / 2, inner, inner));
}

GradientButton::GradientButton(const QString& text, int height, QWidget* parent) : QPushButton(text, parent) {
  setFixedHeight(height);
  setCursor(Qt::PointingHandCursor);
  spinner = new QTimer(this);
  spinner->setInterval(16);
  connect(spinner, &QTimer::timeout, this, [this] {
    // Twelve degrees every 16 ms make a full turn in 30 steps, about 480 ms. The remainder keeps
    // the angle below 360.
    angle = (angle + 12) % 360;
    update();
  });
}

// Shows a running request and blocks clicks for as long as it lasts. A repeated value returns
// early, so a run of equal states does not restart the timer. The enabled state follows `busy`
// alone: a button disabled for some other reason is enabled again when a busy spell ends.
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
  // A busy button is disabled too but keeps its full colour under the ring; only one disabled for
  // another reason is dimmed.
  p.setOpacity(isEnabled() || busy ? 1.0 : 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  if (busy) {
    const qreal d = 20;
    const QRectF ring((width() - d) / 2, (height() - d) / 2, d, d);
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise, so the minus makes the ring
    // turn clockwise. At an angle of 12 the three-quarter arc starts at -192.
    p.drawArc(ring, -angle * 16, 270 * 16);
    // The ring stands in the place of the text, so the text is not drawn.
    return;
  }
  p.setPen(Qt::white);
  QFont f = font();
  f.setPixelSize(14);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.drawText(rect(), Qt::AlignCenter, text());
}

ModernTextField::ModernTextField(const QString& label, const QString& hint, const QString& icon, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  title = makeText(label, 12, QFont::Medium, AppColors::mainText, false, this);
  edit = new QLineEdit(this);
  edit->setPlaceholderText(hint);
  edit->addAction(fieldIcon(icon), QLineEdit::LeadingPosition);
  edit->setStyleSheet(fieldStyle(AppColors::border.name()));
  error = makeErrorLabel(this);
  column->addWidget(title);
  column->addWidget(edit);
  column->addWidget(error);
}

// Turning it on hides the text. The eye is made at the first such call only, so further calls add
// neither a second icon nor a second connection.
void ModernTextField::setPasswordToggle(bool enabled) {
  if (!enabled) {
    edit->setEchoMode(QLineEdit::Normal);
    return;
  }
  edit->setEchoMode(QLineEdit::Password);
  if (!eyeAction) {
    // An open eye while the text is hidden, a crossed-out eye while it is shown.
    eyeAction = edit->addAction(fieldIcon(QStringLiteral("visibility")), QLineEdit::TrailingPosition);
    eyeAction->setObjectName(QStringLiteral("togglePasswordVisibility"));
    connect(eyeAction, &QAction::triggered, this, &ModernTextField::toggleTextHidden);
  }
}

void ModernTextField::toggleTextHidden() {
  const bool hide = !isTextHidden();
  edit->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
  if (eyeAction) eyeAction->setIcon(fieldIcon(hide ? QStringLiteral("visibility") : QStringLiteral("visibility_off")));
}

// Hands the text to the validator exactly as typed and shows or clears the result. With
// validatePassword, "abc" shows the message about 6 characters and gives false. A field without a
// validator passes and loses any message it had.
bool ModernTextField::validate() {
  const auto message = validator ? validator(edit->text()) : std::nullopt;
  showError(message);
  return !message;
}

// isHidden() asks about the label's own flag. isVisible() would also be false while the page is
// not on screen, and a message that was set would then be lost to the caller.
QString ModernTextField::errorText() const { return error->isHidden() ? QString() : error->text(); }

void ModernTextField::showError(const std::optional<QString>& message) {
  error->setText(message.value_or(QString()));
  error->setVisible(message.has_value());
  edit->setStyleSheet(fieldStyle(message ? AuthColors::fieldError.name() : AppColors::border.name()));
}

ModernDropdownField::ModernDropdownField(const QString& label, const QString& hint, const QString& icon,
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
  // Index -1 means that nothing is chosen: the hint shows, value() is empty and validate() fails
  // until an option is picked.
  box->setCurrentIndex(-1);
  box->setMinimumHeight(40);
  // Like the text rows: the leading icon inside the field, and a plain arrow at its end instead of the
  // native arrow box over the rounded corner.
  decorateComboBox(box, kFieldIconSize, AppColors::secondaryText, icon);
  restyleBox(false);
  error = makeErrorLabel(this);
  column->addWidget(title);
  column->addWidget(box);
  column->addWidget(error);
  // Connected only now, because the handler reads the error label, and so that filling the box
  // above does not send chosen.
  connect(box, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    // A new choice changes the text colour, but an error on show keeps its outline and message
    // until the next validate().
    restyleBox(!error->isHidden());
    if (box->currentIndex() >= 0) Q_EMIT chosen(text);
  });
}

void ModernDropdownField::restyleBox(bool failed) {
  // The hint in the hint colour, as in the text rows; a chosen option in the main text colour.
  const QColor text = box->currentIndex() >= 0 ? AppColors::mainText : AppColors::hint;
  // Setting a style sheet replaces the one before, so the whole of it is built each time. The
  // second QComboBox rule must follow fieldStyle(), whose colour and side padding it overrides.
  // The padding comes to 40 (20 + 20) on both sides, which leaves room for the leading icon and
  // the arrow.
  box->setStyleSheet(fieldStyle(failed ? AuthColors::fieldError.name() : AppColors::border.name()) +
                     QStringLiteral("QComboBox { color: %1; padding-left: %2px; padding-right: %2px; }"
                                    "%3"
                                    "QComboBox QAbstractItemView { color: #E8E8E8; background: #2A2A2A;"
                                    " selection-background-color: rgba(26, 188, 156, 77); }")
                         .arg(text.name())
                         .arg(kFieldIconSize + 20)
                         .arg(QLatin1String(kPlainComboBoxArrowSheet)));
}

QString ModernDropdownField::value() const { return box->currentIndex() >= 0 ? box->currentText() : QString(); }

// findText() gives -1 for an unknown option, so such a call clears the choice instead of keeping
// the old one.
void ModernDropdownField::choose(const QString& option) { box->setCurrentIndex(box->findText(option)); }

// Fails when nothing is chosen; an option with an empty text would count as no choice too.
bool ModernDropdownField::validate() {
  const bool ok = !value().isEmpty();
  error->setText(ok ? QString() : requiredMessage);
  error->setVisible(!ok);
  restyleBox(!ok);
  return ok;
}

QString ModernDropdownField::errorText() const { return error->isHidden() ? QString() : error->text(); }

QWidget* makeFeatureItem(const QString& icon, const QString& title, const QString& line, int titleSize, int lineSize,
                         QWidget* parent) {
  auto* item = new QWidget(parent);
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // The tile keeps its 40 and stays level with the title when the line under it wraps; the texts
  // get the remaining width.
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
  // The click counts on release, so pressing and then moving off the label before letting go
  // cancels it.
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
  // The colour is set in both the palette and the sheet, and a change has to reach both. name()
  // gives #rrggbb, so any transparency in `colour` is lost here.
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
  if (centred) label->setAlignment(Qt::AlignCenter);
  return label;
}

namespace {

// A static inside the function is made at its first use, so it does not depend on the order in
// which files are initialised. The reference lets setPrivacyPolicyOpener() replace the content.
std::function<void(const QString&)>& privacyOpener() {
  static std::function<void(const QString&)> opener;
  return opener;
}

void logOpenFailure(const QString& error) { devLog(QStringLiteral("failed to open privacy policy : ") + error); }

}  // namespace

QString privacyPolicyUrl() { return AppConfig::webAppBaseUrl() + QStringLiteral("/privacy-policy/"); }

// An empty function brings back the way through the engine.
void setPrivacyPolicyOpener(std::function<void(const QString& url)> opener) { privacyOpener() = std::move(opener); }

// Tries the opener that was set, else asks the engine to launch the address. A standard exception,
// an error reply and a reply of false all end in the log alone; the user is shown nothing.
void openPrivacyPolicy() {
  const QString url = privacyPolicyUrl();
  try {
    if (privacyOpener()) {
      privacyOpener()(url);
      return;
    }
    const engine::Messenger& messenger = AppContext::messenger();
    // Thrown only to reach the catch below, so that the failures on the spot are logged in one
    // place.
    if (!messenger) throw std::runtime_error("the URL launcher is not available");
    const engine::RequestChannel channel(messenger, "tarnovella/url_launcher/launch");
    // The reply may come after this function has returned, out of reach of its catch, so the
    // callback logs for itself and captures nothing that could be gone by then. A reply that is
    // not a bool is taken as success.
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

// The nesting from outside in is frame, scroll area, canvas with margins of 24, then content_, at
// most 1200 wide, with the halves side by side. setHalves() must follow to fill it.
AuthPageFrame::AuthPageFrame(QWidget* parent) : QWidget(parent) {
  // Its gradient covers every pixel of it: what lies under it (the root screen's and the pages' backgrounds,
  // filling the window) is not painted only to be painted over.
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = scroll_ = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("authScroll"));
  // The canvas follows the viewport's size, and the bars come in once the content's minimum no
  // longer fits.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);

  // The canvas goes into the scroll area while it is still empty: the scroll area asks its widget's size at once,
  // which would polish the whole page before it is placed, only for the page's placing to polish it again.
  auto* canvas = new QWidget;
  canvas->setAttribute(Qt::WA_TranslucentBackground);
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(24, 24, 24, 24);
  content_ = new QWidget(canvas);
  content_->setMaximumWidth(1200);
  auto* halves = new QHBoxLayout(content_);
  halves->setSpacing(32);
  centring->addWidget(content_, 1, Qt::AlignVCenter);
  // The scroll area takes ownership of the canvas, which was made without a parent.
  scroll->setWidget(canvas);
  // The gradient shows through the scroll area: neither its viewport nor the canvas fills a background of its own.
  // (A style sheet of the scroll area's own would do it too, but would polish every widget of the page once more
  // each time the page is placed.)
  scroll->viewport()->setAutoFillBackground(false);
  // Has to come after setWidget(), which turns this fill on for the widget it takes.
  canvas->setAutoFillBackground(false);
  rightHalf_ = new QWidget(content_);
  auto* rightLayout = new QHBoxLayout(rightHalf_);
  rightLayout->setContentsMargins(0, 0, 0, 0);
}

// Meant for one call per frame, since a second would add more widgets to the same rows. Both
// halves get stretch 1; the right one is a wrapper, so that the card can keep its fixed width in
// the middle of it. The casts hold because the constructor gave both widgets a QHBoxLayout.
void AuthPageFrame::setHalves(QWidget* left, QWidget* right) {
  auto* halves = static_cast<QHBoxLayout*>(content_->layout());
  halves->addWidget(left, 1, Qt::AlignVCenter);
  static_cast<QHBoxLayout*>(rightHalf_->layout())->addWidget(right, 0, Qt::AlignCenter);
  halves->addWidget(rightHalf_, 1);
}

void AuthPageFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The scroll area shows or hides its bars a turn after their ranges change, and showing the page sets them for
  // its size: a first paint that comes before that turn would draw both bars, and the next frame would take them
  // away and lay the page out again. Setting a policy lays the bars out at once (the same policy: nothing else
  // changes), before anything is painted.
  scroll_->setVerticalScrollBarPolicy(scroll_->verticalScrollBarPolicy());
}

// Has to fill the whole rectangle with opaque colours: under WA_OpaquePaintEvent Qt clears nothing
// beforehand, and a gap would show leftover pixels.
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
  // The selector names this one object. A plain QFrame rule would also give a border to every
  // label in the card, because QLabel is a QFrame.
  card->setStyleSheet(
      QStringLiteral("QFrame#authCard { background: #1E1E1E; border: 1px solid #3A3A3A;"
                     " border-radius: 16px; }"));
  return card;
}

}  // namespace tarnovella
