/*
 * Runs a sign-up in two steps on one card, where the value `step` decides which page, texts and
 * buttons are shown. The main button checks the fields of the page in view, then either slides on
 * to the second page or sends a sign-up event to the bloc. Answers come back through onState(),
 * which updates `busy` and reports failures in a snack bar. The bloc is looked up when the form is
 * first shown rather than in the constructor, and whatever changes `step` or `busy` calls
 * refresh() afterwards to bring the widgets in line.
 */
#include "features/authentication/presentation/widgets/multi_step_signup_form.h"

#include "core/bloc/dev_log.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/snack_bars.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/authentication/presentation/bloc/authentication_validators.h"
#include "features/authentication/presentation/widgets/auth_widgets.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnovella {

namespace {

// The pages are opaque in the card's colour: a page turning out of view must not show through the other.
void paintCardColour(QWidget* widget) {
  // A plain QWidget paints no background of its own; with this flag Qt fills it with the palette's
  // Window colour, which is why both are set.
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
  widget->setPalette(palette);
}

// Takes over `content`, since setWidget() makes the area its parent. The area itself has no parent
// yet and belongs to nobody until SlidingPages adopts it. Content follows the viewport's width and
// scrolls only vertically.
QScrollArea* scrollable(QWidget* content) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  paintCardColour(content);
  area->setWidget(content);
  // The viewport is a widget of its own between area and content, so it needs the colour too, or
  // it would show wherever the content doesn't reach.
  paintCardColour(area->viewport());
  paintCardColour(area);
  return area;
}

// Follows the Validator convention: a message means the text is refused, nullopt means it is
// accepted.
std::optional<QString> requiredText(const QString& text, const QString& message) {
  if (text.isEmpty()) return message;
  return std::nullopt;
}

// The sign-up card's snack bars have its rounder corners.
void showSignupSnack(QWidget* context, const QString& message, const QColor& colour) {
  if (SnackBar* bar = SnackBars::show(context, message, colour)) {
    // setStyleSheet() replaces the bar's own sheet as a whole, so the background colour has to be
    // given again along with the new radius.
    bar->setStyleSheet(
        QStringLiteral("QFrame#snackBar { background-color: %1; border-radius: 12px; }").arg(colour.name()));
  }
}

}  // namespace

// Both pages become children of the strip, which then owns them. There is no layout here:
// positions and sizes come from resizeEvent(), and a turn moves only the strip.
SlidingPages::SlidingPages(QWidget* first, QWidget* second, QWidget* parent) : QWidget(parent) {
  strip = new QWidget(this);
  pages[0] = first;
  pages[1] = second;
  first->setParent(strip);
  second->setParent(strip);
  animation = new QPropertyAnimation(strip, "pos", this);
  animation->setDuration(300);
  animation->setEasingCurve(QEasingCurve::InOutCubic);
  paintCardColour(this);
  paintCardColour(strip);
  // Emitted when a turn runs to its end, not when stop() cuts it short. It puts the strip exactly
  // on the current page for the width the widget has now.
  connect(animation, &QPropertyAnimation::finished, this, [this] { strip->move(-current * width(), 0); });
}

// `page` must be 0 or 1; it is not clamped. `current` changes before the animation starts, so a
// resize during the turn already lays out for the target page.
void SlidingPages::turnTo(int page) {
  current = page;
  animation->stop();
  // Starting from where the strip is now lets a turn be reversed halfway without a jump. At width
  // 400, going back while the strip is at x = -150 animates from -150 to 0.
  animation->setStartValue(strip->pos());
  animation->setEndValue(QPoint(-page * width(), 0));
  animation->start();
}

// A running turn is dropped because its end value was worked out for the old width; the strip goes
// straight to the target page. At width 400 on page 1 the strip is 800 wide at x = -400, and the
// second page, at x = 400 inside it, lands at 0 in view.
void SlidingPages::resizeEvent(QResizeEvent*) {
  animation->stop();
  strip->setGeometry(-current * width(), 0, 2 * width(), height());
  pages[0]->setGeometry(0, 0, width(), height());
  pages[1]->setGeometry(width(), 0, width(), height());
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. The chosen text itself is sent as the role, so rewording an option also changes what the
// bloc receives.
const QStringList& MultiStepSignupForm::roleOptions() {
  static const QStringList options{QStringLiteral("Studio"), QStringLiteral("Photographer"), QStringLiteral("Editor"),
                                   QStringLiteral("Other")};
  return options;
}

const QStringList& MultiStepSignupForm::referralOptions() {
  static const QStringList options{QStringLiteral("Google Search"), QStringLiteral("Social Media"),
                                   QStringLiteral("Friend/Colleague"), QStringLiteral("Advertisement"),
                                   QStringLiteral("Other")};
  return options;
}

MultiStepSignupForm::MultiStepSignupForm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MultiStepSignupForm"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* progress = new QHBoxLayout;
  progress->setSpacing(6);
  // The loop variable is a reference to the pointer, so the new widgets are stored in the member
  // array. Equal stretch gives both bars half the width.
  for (auto*& segment : segments) {
    segment = new QWidget(this);
    segment->setFixedHeight(4);
    progress->addWidget(segment, 1);
  }
  column->addLayout(progress);
  stepText = makeText(QString(), 10, QFont::Normal, AppColors::mutedText, false, this);
  stepText->setObjectName(QStringLiteral("stepLabel"));
  title = makeText(QString(), 16, QFont::Bold, AppColors::mainText, false, this);
  subtitle = makeText(QString(), 12, QFont::Normal, AppColors::secondaryText, false, this);
  column->addWidget(stepText);
  column->addWidget(title);
  column->addWidget(subtitle);

  // Both forms are built without a parent and get one through scrollable() and then SlidingPages.
  // C++ does not fix which of the two is built first, so neither may rely on fields of the other.
  pages = new SlidingPages(scrollable(buildForm1()), scrollable(buildForm2()), this);
  // SlidingPages has no layout and so no size hint; the column needs this height to give it room.
  // Fields that don't fit in 320 pixels are reached by scrolling.
  pages->setFixedHeight(320);
  column->addWidget(pages);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  previous = new QPushButton(QStringLiteral("Previous"), this);
  previous->setObjectName(QStringLiteral("previousButton"));
  previous->setFixedHeight(44);
  mainAction = new GradientButton(QStringLiteral("Continue"), 44, this);
  mainAction->setObjectName(QStringLiteral("signupMainButton"));
  buttons->addWidget(previous);
  buttons->addWidget(mainAction, 1);
  column->addLayout(buttons);

  connect(previous, &QPushButton::clicked, this, &MultiStepSignupForm::previousStep);
  // `step` is read at the moment of the click, so one connection serves both steps.
  connect(mainAction, &QPushButton::clicked, this, [this] {
    if (step == 0) {
      nextStep();
    } else {
      submitSignup();
    }
  });
  // Has to come last: refresh() touches the segments, the texts and both buttons, which must all
  // exist by then.
  refresh();
}

QWidget* MultiStepSignupForm::buildForm1() {
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(10);
  displayName = new ModernTextField(QStringLiteral("Display Name"), QStringLiteral("Enter your display name"),
                                    QStringLiteral("person"), form);
  displayName->setObjectName(QStringLiteral("displayNameField"));
  displayName->setValidator(auth_rules::validateDisplayName);
  email = new ModernTextField(QStringLiteral("Email Address"), QStringLiteral("Enter your email address"),
                              QStringLiteral("email"), form);
  email->setObjectName(QStringLiteral("signupEmailField"));
  email->setValidator(auth_rules::validateEmail);
  mobile = new ModernTextField(QStringLiteral("Mobile Number"), QStringLiteral("Enter your mobile number"),
                               QStringLiteral("phone"), form);
  mobile->setObjectName(QStringLiteral("mobileField"));
  // A hint only shapes the on-screen keyboard; what is accepted is decided by the validator.
  mobile->input()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
  mobile->setValidator(auth_rules::validateMobileNumber);
  password = new ModernTextField(QStringLiteral("Password"), QStringLiteral("Create a strong password"),
                                 QStringLiteral("lock"), form);
  password->setObjectName(QStringLiteral("signupPasswordField"));
  password->setPasswordToggle(true);
  password->setValidator(auth_rules::validatePassword);
  for (auto* field : {displayName, email, mobile, password}) column->addWidget(field);
  // The stretch takes up spare height, so the fields stay together at the top.
  column->addStretch(1);
  return form;
}

QWidget* MultiStepSignupForm::buildForm2() {
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(10);
  role = new ModernDropdownField(QStringLiteral("Who are you?"), QStringLiteral("Select your role"),
                                 QStringLiteral("person"), roleOptions(),
                                 QStringLiteral("Please select your user type"), form);
  role->setObjectName(QStringLiteral("roleField"));
  studio =
      new ModernTextField(QStringLiteral("Studio/Organization Name"),
                          QStringLiteral("Enter your studio or organization name"), QStringLiteral("business"), form);
  studio->setObjectName(QStringLiteral("studioField"));
  studio->setValidator(
      [](const QString& text) { return requiredText(text, QStringLiteral("Studio/Organization name is required")); });
  website = new ModernTextField(QStringLiteral("Website URL (Optional)"), QStringLiteral("Enter your website URL"),
                                QStringLiteral("language"), form);
  website->setObjectName(QStringLiteral("websiteField"));
  website->input()->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  website->setValidator(auth_rules::validateWebsite);
  referral = new ModernDropdownField(QStringLiteral("How did you hear about Tarnovella?"),
                                     QStringLiteral("Select how you found us"), QStringLiteral("info"),
                                     referralOptions(), QStringLiteral("Please tell us how you heard about us"), form);
  referral->setObjectName(QStringLiteral("referralField"));
  // submitSignup() reads these copies, not the drop-downs, so they must follow each choice.
  connect(role, &ModernDropdownField::chosen, this, [this](const QString& option) { selectedRole = option; });
  connect(referral, &ModernDropdownField::chosen, this, [this](const QString& option) { referralText = option; });
  // The list type is spelled out because the fields are of two different classes, from which
  // `auto` could not deduce a common one.
  for (QWidget* field : std::initializer_list<QWidget*>{role, studio, website, referral}) column->addWidget(field);
  column->addStretch(1);
  return form;
}

// Finds the bloc once and keeps it, so the listener is registered a single time. If the lookup
// throws, `authBloc` stays empty and the next call tries again.
std::shared_ptr<AuthenticationBloc> MultiStepSignupForm::bloc() {
  if (!authBloc) {
    authBloc = findBlocPtr<AuthenticationBloc>(this);
    authBloc->listen(this, [this](const AuthenticationState& state) { onState(state); });
    // Takes over the state as it is now, so a form that appears while a sign-up is already running
    // starts out busy.
    busy = authBloc->state().is<AuthenticationState::SigningUp>();
    refresh();
  }
  return authBloc;
}

void MultiStepSignupForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Without a bloc the form still appears and its first step works; the failed lookup is only
  // logged.
  try {
    bloc();
  } catch (const BlocNotFound& error) {
    devLog(QString::fromUtf8(error.what()));
  }
}

void MultiStepSignupForm::nextStep() {
  if (step != 0) return;
  bool valid = true;
  // validate() stands before `valid` so that && cannot skip it. If name and email are both wrong,
  // both show their message; the other way round, checking would end at the first failure.
  for (auto* field : {displayName, email, mobile, password}) valid = field->validate() && valid;
  if (!valid) return;
  step = 1;
  pages->turnTo(1);
  refresh();
}

// Going back checks nothing and clears nothing, so entered texts are still there. Moving forward
// again passes through the checks of nextStep() once more.
void MultiStepSignupForm::previousStep() {
  if (step != 1) return;
  step = 0;
  pages->turnTo(0);
  refresh();
}

// Checks only the second page's fields. Those of the first were checked by nextStep(), which is
// the sole way to step 1, so this is meant to be called from there.
void MultiStepSignupForm::submitSignup() {
  bool valid = role->validate();
  for (auto* field : {studio, website}) valid = field->validate() && valid;
  valid = referral->validate() && valid;
  if (!valid) return;
  // `selectedRole` is filled by the chosen() signal, separately from the drop-down that was just
  // validated. This test guards the dereference of `*selectedRole` below.
  if (!selectedRole) {
    showSignupSnack(this, QStringLiteral("Please select your user type"), AuthColors::signupValidation);
    return;
  }
  // The values are matched by position and the password comes before the mobile number, unlike on
  // the page. Nearly all are strings, so a swapped pair would still compile.
  bloc()->add(AuthenticationEvent::SignUpExtended{this, displayName->text().trimmed(), email->text().trimmed(),
                                                  password->text().trimmed(), mobile->text().trimmed(), *selectedRole,
                                                  studio->text().trimmed(), website->text().trimmed(),
                                                  referralText.trimmed()});
}

void MultiStepSignupForm::onState(const AuthenticationState& state) {
  using S = AuthenticationState;
  // Any state other than SigningUp ends the busy phase, so both success and failure release the
  // buttons. Success shows nothing here.
  busy = state.is<S::SigningUp>();
  refresh();
  if (const auto* failed = state.as<S::SignupFailed>()) {
    showSignupSnack(this, failed->message, AuthColors::fieldError);
  } else if (const auto* refused = state.as<S::ValidationError>()) {
    // The field's name is put in front, giving a text of the form "field: message".
    showSignupSnack(this, refused->field + QStringLiteral(": ") + refused->message, AuthColors::signupValidation);
  }
}

// Derives the whole look from `step` and `busy`, so it can be called at any time and repeatedly
// with the same result.
void MultiStepSignupForm::refresh() {
  for (int i = 0; i < 2; ++i) {
    // At step 0 only the first bar is filled (0 >= 0, but not 0 >= 1); at step 1 both are.
    const bool filled = step >= i;
    segments[i]->setStyleSheet(
        filled ? QStringLiteral("border-radius: 2px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                                " stop:0 #1ABC9C, stop:1 #FF6F3C);")
               : QStringLiteral("border-radius: 2px; background: #3A3A3A;"));
  }
  stepText->setText(step == 0 ? QStringLiteral("Step 1 of 2") : QStringLiteral("Step 2 of 2"));
  title->setText(step == 0 ? QStringLiteral("Basic Information") : QStringLiteral("Tell us about yourself"));
  subtitle->setText(step == 0 ? QStringLiteral("Let's start with your basic details")
                              : QStringLiteral("Help us understand your needs better"));
  // A hidden button takes no room in the layout, so at the first step the main button spans the
  // full width.
  previous->setVisible(step == 1);
  previous->setEnabled(!busy);
  mainAction->setText(step == 0 ? QStringLiteral("Continue") : QStringLiteral("Create Account"));
  mainAction->setBusy(busy);
}

}  // namespace tarnovella
