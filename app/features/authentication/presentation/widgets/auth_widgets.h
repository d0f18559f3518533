#pragma once

#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QTimer;

namespace tarnovella {

// Colours of the account screens.
namespace AuthColors {
inline const QColor accent{0x1A, 0xBC, 0x9C};
inline const QColor gradientEnd{0xFF, 0x6F, 0x3C};
inline const QColor fieldError{0xE5, 0x73, 0x73};
inline const QColor signupValidation{0xFF, 0x98, 0x00};
}  // namespace AuthColors

// A tile with rounded corners holding an icon: the brand tile (gradient) or a tinted one.
class IconTile final : public QWidget {
  Q_OBJECT
 public:
  // `icon` is a Material icon name.
  IconTile(const QString& icon, int size, bool gradient, const QColor& tint = AuthColors::accent,
           QWidget* parent = nullptr);
  const QString& iconName() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
  bool gradient_;
  QColor tint_;
};

// A button filled with the brand gradient; while busy it is disabled and shows a small white ring.
class GradientButton final : public QPushButton {
  Q_OBJECT
 public:
  GradientButton(const QString& text, int height, QWidget* parent = nullptr);

  void setBusy(bool busy);
  bool isBusy() const { return busy; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool busy = false;
  int angle = 0;
  QTimer* spinner = nullptr;
};

// A label above a filled input with a hint and a leading icon (a Material icon name). The outline turns teal on focus
// and red, with the message under the input, when its check fails. The check runs only when validate() is called.
class ModernTextField final : public QWidget {
  Q_OBJECT
 public:
  using Validator = std::function<std::optional<QString>(const QString&)>;

  ModernTextField(const QString& label, const QString& hint, const QString& icon, QWidget* parent = nullptr);

  QLineEdit* input() const { return edit; }
  QString text() const { return edit->text(); }
  void setText(const QString& text) { edit->setText(text); }
  void setValidator(Validator check) { validator = std::move(check); }
  // Hidden text with the eye button that shows and hides it.
  void setPasswordToggle(bool enabled);
  bool isTextHidden() const { return edit->echoMode() == QLineEdit::Password; }
  void toggleTextHidden();

  bool validate();
  QString errorText() const;

 private:
  void showError(const std::optional<QString>& message);

  QLabel* title;
  QLineEdit* edit;
  QLabel* error;
  QAction* eyeAction = nullptr;
  Validator validator;
};

// A label above a drop-down of plain texts with a hint and a leading icon.
class ModernDropdownField final : public QWidget {
  Q_OBJECT
 public:
  ModernDropdownField(const QString& label, const QString& hint, const QString& icon, const QStringList& options,
                      const QString& requiredMessage, QWidget* parent = nullptr);

  QComboBox* combo() const { return box; }
  // Empty when nothing is chosen.
  QString value() const;
  void choose(const QString& option);
  bool validate();
  QString errorText() const;

 Q_SIGNALS:
  void chosen(const QString& option);

 private:
  void restyleBox(bool failed);

  QLabel* title;
  QComboBox* box;
  QLabel* error;
  QString requiredMessage;
};

// An icon on a tinted tile, a title and a line under it.
QWidget* makeFeatureItem(const QString& icon, const QString& title, const QString& line, int titleSize, int lineSize,
                         QWidget* parent = nullptr);

// A text that reacts to a click (links of the account screens).
class ClickableLabel final : public QLabel {
  Q_OBJECT
 public:
  explicit ClickableLabel(const QString& text, QWidget* parent = nullptr);

 Q_SIGNALS:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

QLabel* makeText(const QString& text, int size, int weight, const QColor& colour, bool centred = false,
                 QWidget* parent = nullptr);

// Opens the privacy-policy page in the system browser through the URL launcher channel; a failure only
// reaches the developer log ("failed to open privacy policy : <error>").
void openPrivacyPolicy();
QString privacyPolicyUrl();
// Test seam: replaces the launcher (an empty function puts the channel back).
void setPrivacyPolicyOpener(std::function<void(const QString& url)> opener);

// The scrolling dark page of the account screens: a diagonal dark-grey gradient, content centred and at most
// 1200 wide, two halves of equal width side by side.
// The halves are built in the widgets leftSlot() and rightSlot() give and then set: a half built elsewhere and
// moved in would be styled again, every widget of it, the card's under its own style sheet.
class AuthPageFrame final : public QWidget {
  Q_OBJECT
 public:
  explicit AuthPageFrame(QWidget* parent = nullptr);

  QWidget* leftSlot() const { return content_; }
  QWidget* rightSlot() const { return rightHalf_; }
  void setHalves(QWidget* left, QWidget* right);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* content_ = nullptr;
  QWidget* rightHalf_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

// A rounded card on the dark surface, of a fixed width.
QFrame* makeCard(int width, QWidget* parent = nullptr);

}  // namespace tarnovella
