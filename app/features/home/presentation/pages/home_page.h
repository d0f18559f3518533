#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/bloc/subscription.h"
#include "core/widgets/clickable_card.h"
#include "features/home/presentation/bloc/project_bloc.h"

class QStackedLayout;
class QVBoxLayout;

namespace tarnovella {

class AuthenticationBloc;
class ProjectImage;

// One project in the grid: picture, name, last change and a menu with "Open" and "Rename". A click on its
// body opens the project, once the click is over.
class ProjectCard final : public ClickableCard {
  Q_OBJECT

 public:
  ProjectCard(ProjectEntity project, QWidget* parent = nullptr);
  const ProjectEntity& project() const { return project_; }
  QToolButton* menuButton() const { return menuButton_; }
  ProjectImage* image() const { return image_; }

 Q_SIGNALS:
  void opened();
  void renameRequested();

 private:
  ProjectEntity project_;
  QToolButton* menuButton_ = nullptr;
  ProjectImage* image_ = nullptr;
};

// The studio's project list at "/home": search, sort, the grid of cards, the dialogs and the user box.
class HomePage final : public QWidget {
  Q_OBJECT

 public:
  explicit HomePage(QWidget* parent = nullptr);
  ~HomePage() override;

  // The list the grid shows: the names holding the search text (any case), sorted by lower-case name.
  static ProjectList shownProjects(const ProjectList& projects, const QString& searchText, bool sortAscending);
  // Columns of the grid for a window width in logical pixels.
  static int columnsFor(int width);

  // What the page shows now, for tests and screenshots.
  enum class View { loading, error, projects };
  View view() const { return view_; }
  QLineEdit* searchField() const { return searchField_; }
  QToolButton* sortButton() const { return sortButton_; }
  QList<ProjectCard*> cards() const;
  std::optional<int> hoveredIndex() const { return hoveredIndex_; }
  bool sortAscending() const { return sortAscending_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void start();
  void rebuild();
  void onState(const ProjectState& state);
  QWidget* buildProjectPage(const ProjectList& projects);
  QWidget* buildHeader();
  QWidget* buildUserBox();
  QWidget* buildEmptyBox();
  QWidget* buildErrorView(const QString& message);
  void layoutGrid();
  void openNewProject();
  int stateIndexOf(const ProjectEntity& project) const;

  std::shared_ptr<ProjectBloc> projects;
  std::shared_ptr<AuthenticationBloc> authentication;
  ScopedSubscription projectSubscription;
  ScopedSubscription authSubscription;
  bool started = false;

  QString searchText;
  bool sortAscending_ = true;
  std::optional<int> hoveredIndex_;
  View view_ = View::loading;

  QVBoxLayout* root = nullptr;
  QPointer<QWidget> content;
  QPointer<QLineEdit> searchField_;
  QPointer<QToolButton> sortButton_;
  QPointer<QWidget> grid;
  QPointer<QWidget> body;
  QPointer<QWidget> userBox;
  QPointer<QVBoxLayout> bodyLayout;
  ProjectList current;
  void rebuildBody();
  void rebuildUserBox();
  QList<QPointer<ProjectCard>> cardList;
};

}  // namespace tarnovella
