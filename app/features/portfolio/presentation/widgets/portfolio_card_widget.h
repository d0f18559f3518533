#pragma once

#include <QPixmap>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "core/widgets/clickable_card.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"

namespace tarnovella {

// The picture of a card: the portfolio's profile picture scaled to cover the box, or a work icon over
// "No preview" when it has none or it cannot be loaded.
class PortfolioPreview final : public QWidget {
  Q_OBJECT

 public:
  PortfolioPreview(const std::optional<QString>& url, QWidget* parent = nullptr);
  bool showsPlaceholder() const { return picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
};

// One portfolio on the dashboard: status badge and menu, preview, name, description, counts and the time
// of its last change. It keeps nothing of its own: the dashboard gives it the portfolio, whether the pointer
// is over it, and what its actions do. A click on its body edits the portfolio, once the click is over.
class PortfolioCardWidget final : public ClickableCard {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    std::function<void()> onPublish;
    std::function<void()> onShare;
  };

  PortfolioCardWidget(PortfolioEntity portfolio, bool hovered, Actions actions, QWidget* parent = nullptr);

  const PortfolioEntity& portfolio() const { return portfolio_; }
  bool isHovered() const { return isHighlighted(); }
  void setHovered(bool hovered) { setHighlighted(hovered); }
  // Called with true when the pointer enters the card and false when it leaves.
  std::function<void(bool)> onHover;

  QToolButton* menuButton() const { return menuButton_; }
  // The menu's values and labels, in order.
  QStringList menuValues() const;
  QStringList menuLabels() const;
  // What choosing a menu entry does: the value, lower-cased, picks the action; anything else does nothing.
  void choose(const QString& value);

  // "Just now", "5m ago", "3h ago", "7d ago", or day/month/year beyond a week, measured from now on the wall clock.
  static QString formatDate(const DateTime& updatedAt);

 private:
  QWidget* buildStatusRow();
  QWidget* buildStatItem(const QString& icon, qsizetype count, const QString& label);

  PortfolioEntity portfolio_;
  Actions actions_;
  QToolButton* menuButton_ = nullptr;
};

}  // namespace tarnovella
