#include "core/widgets/unreadable_notice.h"

#include <QHBoxLayout>
#include <QLabel>

#include "core/theme/material_icons.h"
#include "core/utils/read_list.h"
#include "core/widgets/normal_text.h"

namespace tarnovella {
namespace {
const QColor kWarning(0xFF, 0x98, 0x00);
}

WarningNotice::WarningNotice(QWidget* parent, int maxLines) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  icon_ = new QLabel(this);
  icon_->setPixmap(MaterialIcons::pixmap(QStringLiteral("warning"), 16, kWarning, devicePixelRatioF()));
  icon_->setFixedSize(16, 16);
  row->addWidget(icon_, 0, Qt::AlignTop);
  text_ = new NormalText(QString(), 12, QFont::Medium, kWarning, false, maxLines, this);
  row->addWidget(text_, 1);
  hide();
}

void WarningNotice::setText(const QString& text) {
  text_->setText(text);
  setToolTip(text);
  setVisible(!text.isEmpty());
}

QString WarningNotice::text() const { return text_->text(); }

QStringList WarningNotice::visibleLines() const { return text_->visibleLines(); }

UnreadableNotice::UnreadableNotice(QString one, QString many, QWidget* parent)
    : WarningNotice(parent), one_(std::move(one)), many_(std::move(many)) {
  setObjectName(QStringLiteral("unreadableNotice"));
}

void UnreadableNotice::setCount(int count) {
  count_ = count;
  setText(unreadableNotice(count, one_, many_));
}

}  // namespace tarnovella
