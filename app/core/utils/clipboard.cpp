#include "core/utils/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tarnovella {

bool copyToClipboard(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
  return true;
}

}  // namespace tarnovella
