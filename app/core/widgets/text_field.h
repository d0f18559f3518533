#pragma once

#include <QLineEdit>
#include <QString>
#include <QVariantAnimation>

namespace tarnovella {

// A text field in the theme's own look, for forms that give a field a label and no look of their own: an
// outline with rounded corners (grey, teal and thicker while focused, red while it shows an error) and a
// label that rests inside the field while it is empty and unfocused, then floats up onto the outline when
// the field has focus or content. The hint shows only once the label has floated and nothing is typed. A field
// that is not being typed in shows the start of its text.
class TextField final : public QLineEdit {
  Q_OBJECT

 public:
  // icon: a Material icon's name shown at the start of the field, or empty for none.
  explicit TextField(const QString& label, const QString& hint = {}, const QString& icon = {},
                     QWidget* parent = nullptr);

  QString label() const { return label_; }
  QString hint() const { return hint_; }
  // Whether the label is (or is moving to) its floating place above the text.
  bool isLabelFloating() const { return floating_; }
  // The message under the field; empty hides it and the red outline.
  void setErrorText(const QString& message);
  QString errorText() const { return error_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Heights of the parts, for layouts that line fields up.
  static constexpr int kLabelSpace = 8;   // above the outline: where the floating label's upper half goes
  static constexpr int kBoxHeight = 44;   // the outline
  static constexpr int kErrorSpace = 20;  // under the outline while an error shows

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateFloating();
  void updateMargins();
  void showHintIfFloated();
  QRectF boxRect() const;
  int textStart() const;

  QString label_;
  QString hint_;
  QString icon_;
  QString error_;
  bool floating_ = false;
  qreal position_ = 0;  // 0 resting, 1 floating
  QVariantAnimation move_;
};

}  // namespace tarnovella
