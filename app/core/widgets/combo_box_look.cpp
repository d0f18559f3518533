#include "core/widgets/combo_box_look.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QStyle>

#include "core/theme/material_icons.h"

namespace tarnovella {

namespace {

class ComboBoxMarks final : public QObject {
 public:
  ComboBoxMarks(QComboBox* box, QLabel* leading, QLabel* arrow)
      : QObject(box), box_(box), leading_(leading), arrow_(arrow) {
    box->installEventFilter(this);
    place();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    return false;
  }

 private:
  void place() {
    const int y = (box_->height() - arrow_->height()) / 2;
    if (leading_) leading_->move(12, y);
    arrow_->move(box_->width() - arrow_->width() - 10, y);
  }

  QComboBox* box_;
  QLabel* leading_;
  QLabel* arrow_;
};

QLabel* mark(QComboBox* box, const char* name, const QString& icon, int size, const QColor& colour) {
  auto* label = new QLabel(box);
  label->setObjectName(QString::fromLatin1(name));
  label->setPixmap(MaterialIcons::pixmap(icon, size, colour));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setFixedSize(size, size);
  return label;
}

}  // namespace

void decorateComboBox(QComboBox* box, int iconSize, const QColor& colour, const QString& leadingIcon) {
  box->setProperty("plainArrow", true);
  box->style()->unpolish(box);
  box->style()->polish(box);
  QLabel* leading = leadingIcon.isEmpty() ? nullptr : mark(box, "leadingIcon", leadingIcon, iconSize, colour);
  QLabel* arrow = mark(box, "dropDownArrow", QStringLiteral("expand_more"), iconSize, colour);
  new ComboBoxMarks(box, leading, arrow);
}

}  // namespace tarnovella
