#pragma once

#include <QWidget>

namespace tarnovella {

class ClickableLabel;
class MultiStepSignupForm;

// "/signup": a welcome panel and the card with the two-step form.
class SignupPage final : public QWidget {
  Q_OBJECT
 public:
  explicit SignupPage(QWidget* parent = nullptr);

  MultiStepSignupForm* form() const { return signupForm; }
  ClickableLabel* signInLink() const { return signIn; }
  ClickableLabel* privacyNote() const { return note; }

 private:
  MultiStepSignupForm* signupForm;
  ClickableLabel* signIn;
  ClickableLabel* note;
};

}  // namespace tarnovella
