/*
 * Builds the sign-up page: a panel of texts on the left and, on the right, a card around the
 * multi-step form. The page sends no events and listens to no state holder; it places the form and
 * answers the two links under it. The order at the end of the constructor matters, because the
 * card's minimum height can be worked out only when its content is complete.
 */
#include "features/authentication/presentation/pages/signup_page.h"

#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "features/authentication/presentation/widgets/auth_widgets.h"
#include "features/authentication/presentation/widgets/multi_step_signup_form.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarnovella {

namespace {

QWidget* welcomePanel(QWidget* parent) {
  auto* panel = new QWidget(parent);
  auto* column = new QVBoxLayout(panel);
  column->setSpacing(12);
  column->addWidget(new IconTile(QStringLiteral("photo_camera"), 56, true, AuthColors::accent, panel));
  column->addWidget(makeText(QStringLiteral("Tarnovella"), 28, QFont::Bold, AppColors::mainText, false, panel));
  // The sentence is split over two labels, which fixes its line break whatever the width of the
  // panel.
  column->addWidget(makeText(QStringLiteral("Join thousands of photographers"), 14, QFont::Normal,
                             AppColors::secondaryText, false, panel));
  column->addWidget(
      makeText(QStringLiteral("who trust Tarnovella"), 14, QFont::Normal, AppColors::secondaryText, false, panel));
  column->addSpacing(12);
  column->addWidget(makeFeatureItem(QStringLiteral("rocket_launch"), QStringLiteral("Get Started Fast"),
                                    QStringLiteral("Set up your account in just 2 simple steps"), 13, 11, panel));
  column->addWidget(makeFeatureItem(QStringLiteral("people"), QStringLiteral("Join the Community"),
                                    QStringLiteral("Connect with photographers worldwide"), 13, 11, panel));
  column->addStretch(1);
  return panel;
}

}  // namespace

SignupPage::SignupPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SignupPage"));
  auto* frame = new AuthPageFrame(this);
  auto* card = makeCard(360, frame->rightSlot());
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(10);
  column->addWidget(makeText(QStringLiteral("Create Account"), 24, QFont::Bold, AppColors::mainText, true, card));
  auto* line = makeText(QStringLiteral("Join Tarnovella and start managing your photos professionally"), 13,
                        QFont::Normal, AppColors::secondaryText, true, card);
  // The card is 360 wide with margins of 24, which leaves at most 312 for this text; wrapping lets
  // it go on to another line where that is too narrow.
  line->setWordWrap(true);
  column->addWidget(line);
  // The form has to be in the card before the height is measured below, or its rows would not be
  // counted.
  signupForm = new MultiStepSignupForm(card);
  column->addWidget(signupForm);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(
      makeText(QStringLiteral("Already have an account? "), 13, QFont::Normal, AppColors::secondaryText, false, card));
  signIn = new ClickableLabel(QStringLiteral("Sign In"), card);
  signIn->setObjectName(QStringLiteral("signInLink"));
  signIn->setStyleSheet(QStringLiteral("color: #1ABC9C; font-size: 13px; font-weight: 600;"));
  row->addWidget(signIn);
  row->addStretch(1);
  column->addLayout(row);

  note = new ClickableLabel(
      QStringLiteral("By creating an account, you agree to our Privacy Policy and Terms of Service"), card);
  note->setObjectName(QStringLiteral("privacyNote"));
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignCenter);
  note->setStyleSheet(QStringLiteral("color: #8A8A8A; font-size: 10px;"));
  column->addWidget(note);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame->setHalves(welcomePanel(frame->leftSlot()), card);
  outer->addWidget(frame);
  // The card is centred, which gives it the height of its one-line texts; its wrapped lines would then push
  // the form's button row over the form. It is as tall as its texts need at its fixed width.
  card->ensurePolished();
  // Polishing comes first because style sheets and fonts change the measured heights. makeCard()
  // fixed the width, so width() already gives 360 before the page is shown. The figure is taken
  // once: whatever is added to the card after this line is not counted. As a minimum it still lets
  // the card grow.
  card->setMinimumHeight(card->heightForWidth(card->width()));

  connect(signIn, &ClickableLabel::clicked, this, [this] { navigation::go(this, QStringLiteral("/login")); });
  connect(note, &ClickableLabel::clicked, this, [] { openPrivacyPolicy(); });
}

}  // namespace tarnovella
