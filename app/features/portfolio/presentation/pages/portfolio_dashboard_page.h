#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/bloc/subscription.h"
#include "features/portfolio/presentation/bloc/portfolio_management_state.h"

class QVBoxLayout;

namespace tarnovella {

class PortfolioCardWidget;
class PortfolioManagementBloc;

// Deleting one portfolio after typing its name: "Confirm" is on only while the trimmed text is that name,
// letter for letter. A click anywhere outside closes it without deleting.
class PortfolioDeleteDialog final : public QDialog {
  Q_OBJECT

 public:
  PortfolioDeleteDialog(PortfolioEntity portfolio, std::function<void()> onConfirm, QWidget* parent);
  ~PortfolioDeleteDialog() override;
  QLineEdit* nameField() const { return field_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  PortfolioEntity portfolio_;
  std::function<void()> onConfirm_;
  QLineEdit* field_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// The signed-in studio's portfolios at "/portfolio/dashboard": search, name order, the grid of cards and
// the ways into the editor. What it shows comes from the portfolio state holder's current state; the page
// keeps only the search text, the order and the card under the pointer.
class PortfolioDashboardPage final : public QWidget {
  Q_OBJECT

 public:
  explicit PortfolioDashboardPage(QWidget* parent = nullptr);
  ~PortfolioDashboardPage() override;

  // The cards' list: names holding the search text (both lower-cased, not trimmed), by lower-cased name.
  static std::vector<PortfolioEntity> shownPortfolios(const PortfolioList& portfolios, const QString& searchText,
                                                      bool ascending);
  // Columns of the grid for a window width.
  static int columnsFor(int windowWidth);

  enum class View { spinner, list, error };
  View view() const { return view_; }
  int columns() const;
  QLineEdit* searchField() const { return searchField_; }
  QToolButton* sortButton() const { return sortButton_; }
  QList<PortfolioCardWidget*> cards() const;
  std::optional<int> hoveredPosition() const { return hovered_; }
  QString errorMessage() const { return errorMessage_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void start();
  void onState(const PortfolioManagementState& state);
  void rebuild();
  QWidget* buildSpinner();
  QWidget* buildErrorView(const QString& message);
  QWidget* buildListView();
  QWidget* buildEmptyView(QWidget* parent);
  void rebuildGrid();
  void layoutGrid();
  void openEditor(std::optional<PortfolioEntity> portfolio);
  void publish(const PortfolioEntity& portfolio);
  void confirmDelete(const PortfolioEntity& portfolio);
  int stateIndexOf(const QString& portfolioId) const;

  std::shared_ptr<PortfolioManagementBloc> bloc_;
  ScopedSubscription subscription_;
  bool started_ = false;

  QString searchText_;
  bool ascending_ = true;
  std::optional<int> hovered_;
  View view_ = View::spinner;
  QString errorMessage_;
  PortfolioList shownList_;

  QVBoxLayout* root_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QLineEdit> searchField_;
  QPointer<QToolButton> sortButton_;
  QPointer<QWidget> gridHolder_;
  QPointer<QWidget> grid_;
  QList<QPointer<PortfolioCardWidget>> cards_;
};

}  // namespace tarnovella
