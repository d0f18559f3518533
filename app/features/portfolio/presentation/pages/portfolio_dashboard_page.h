#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "core/theme/app_theme.h"

namespace tarnovella {

// Stand-in until the feature's own screen is written: an empty page of the dark theme.
class PortfolioDashboardPage : public QWidget {
 public:
  explicit PortfolioDashboardPage(QWidget* parent = nullptr) : QWidget(parent) { build(); }

 private:
  void build() {
    setObjectName(QStringLiteral("PortfolioDashboardPage"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::background);
    setPalette(p);
  }
};

}  // namespace tarnovella
