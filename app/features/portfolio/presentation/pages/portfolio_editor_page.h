#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>

#include "core/theme/app_theme.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"

namespace tarnovella {

// Stand-in until the feature's own screen is written: an empty page of the dark theme.
class PortfolioEditorPage : public QWidget {
  Q_OBJECT

 public:
  explicit PortfolioEditorPage(std::optional<PortfolioEntity> value, QWidget* parent = nullptr)
      : QWidget(parent), value(std::move(value)) {
    build();
  }
  const std::optional<PortfolioEntity>& portfolio() const { return value; }

 private:
  void build() {
    setObjectName(QStringLiteral("PortfolioEditorPage"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::background);
    setPalette(p);
  }
  std::optional<PortfolioEntity> value;
};

}  // namespace tarnovella
