#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/bloc/subscription.h"
#include "features/home/domain/entities/project_entity.h"
#include "features/skeleton/presentation/bloc/project_detail_bloc.h"

class QHBoxLayout;
class QVBoxLayout;

namespace tarnovella {

// The page of one project: a header with its name, the screen of the active tab and the bar of three tabs.
// The tab and the loading and failure states come from the application-wide ProjectDetailBloc; a loaded
// state counts only when it is for this page's project, so no tab screen starts on a project that was not
// checked.
class ProjectDetailSkeletonPage final : public QWidget {
  Q_OBJECT

 public:
  explicit ProjectDetailSkeletonPage(ProjectEntity project, QWidget* parent = nullptr);
  ~ProjectDetailSkeletonPage() override;
  const ProjectEntity& project() const { return project_; }

  enum class Content { progress, error, feature };
  Content content() const { return contentKind; }
  // The screen of the active tab while one is shown.
  QWidget* featureScreen() const { return contentWidget; }
  std::optional<ProjectFeature> shownFeature() const { return shownFeature_; }
  QList<QPushButton*> tabButtons() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void start();
  void render(const ProjectDetailState& state);
  QWidget* buildProjectHeader();
  QWidget* buildErrorState(const QString& message);
  QWidget* buildContentArea(ProjectFeature feature);
  void buildBottomToggleBar(const ProjectDetailState::Loaded* loaded);
  QPushButton* buildToggleButton(const QString& label, const QString& icon, bool active);
  void send(ProjectDetailEvent event);

  ProjectEntity project_;
  std::shared_ptr<ProjectDetailBloc> bloc;
  ScopedSubscription subscription;
  bool started = false;

  QVBoxLayout* column = nullptr;
  QWidget* contentHolder = nullptr;
  QVBoxLayout* contentLayout = nullptr;
  QPointer<QWidget> contentWidget;
  Content contentKind = Content::progress;
  std::optional<ProjectFeature> shownFeature_;
  QString shownError;
  QWidget* tabBar = nullptr;
  QHBoxLayout* tabLayout = nullptr;
  QList<QPointer<QPushButton>> tabs;
};

}  // namespace tarnovella
