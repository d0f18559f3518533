/*
 * Declares the sign-up form and the sliding container it puts its two pages in. The form keeps the
 * step, the busy flag and the chosen options, while the container knows only which page is
 * current. The form has to move both together, as nextStep() and previousStep() do.
 */
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace tarnovella {

class AuthenticationBloc;
class GradientButton;
class ModernDropdownField;
class ModernTextField;
struct AuthenticationState;

// The two pages of a step form side by side; turning animates between them.
class SlidingPages final : public QWidget {
  Q_OBJECT
 public:
  // Takes ownership of both pages by making them its descendants.
  SlidingPages(QWidget* first, QWidget* second, QWidget* parent = nullptr);
  void turnTo(int page);
  // During a turn this is already the page being turned to.
  int currentPage() const { return current; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Twice as wide as this widget and holding both pages; moving it brings one or the other into
  // view.
  QWidget* strip;
  QWidget* pages[2];
  int current = 0;
  QPropertyAnimation* animation;
};

// Two-step sign-up: basic details, then studio details; hands the trimmed texts to the session state holder.
class MultiStepSignupForm final : public QWidget {
  Q_OBJECT
 public:
  static const QStringList& roleOptions();
  static const QStringList& referralOptions();

  explicit MultiStepSignupForm(QWidget* parent = nullptr);

  // Counts from 0, so step 0 is labelled "Step 1 of 2".
  int currentStep() const { return step; }
  bool isBusy() const { return busy; }

  ModernTextField* displayNameField() const { return displayName; }
  ModernTextField* emailField() const { return email; }
  ModernTextField* mobileField() const { return mobile; }
  ModernTextField* passwordField() const { return password; }
  ModernDropdownField* roleField() const { return role; }
  ModernTextField* studioField() const { return studio; }
  ModernTextField* websiteField() const { return website; }
  ModernDropdownField* referralField() const { return referral; }
  GradientButton* mainButton() const { return mainAction; }
  QPushButton* previousButton() const { return previous; }
  QLabel* stepLabel() const { return stepText; }
  // Empty until the role drop-down has reported a choice.
  std::optional<QString> chosenRole() const { return selectedRole; }
  QString referralSource() const { return referralText; }

  // Does nothing unless the form is at step 0 and all four fields pass their checks.
  void nextStep();
  void previousStep();
  void submitSignup();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Throws BlocNotFound when the lookup fails; showEvent() catches it.
  std::shared_ptr<AuthenticationBloc> bloc();
  void onState(const AuthenticationState& state);
  void refresh();
  QWidget* buildForm1();
  QWidget* buildForm2();

  // Null until the first successful lookup; afterwards it keeps the bloc alive as long as the
  // form.
  std::shared_ptr<AuthenticationBloc> authBloc;
  int step = 0;
  // True only while the bloc's last seen state is SigningUp.
  bool busy = false;
  std::optional<QString> selectedRole;
  QString referralText;

  // These pointers have no initial value; the constructor sets them all before its call to
  // refresh().
  QWidget* segments[2];
  QLabel* stepText;
  QLabel* title;
  QLabel* subtitle;
  SlidingPages* pages;
  ModernTextField* displayName;
  ModernTextField* email;
  ModernTextField* mobile;
  ModernTextField* password;
  ModernDropdownField* role;
  ModernTextField* studio;
  ModernTextField* website;
  ModernDropdownField* referral;
  QPushButton* previous;
  GradientButton* mainAction;
};

}  // namespace tarnovella
