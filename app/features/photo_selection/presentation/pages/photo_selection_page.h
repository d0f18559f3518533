#pragma once

#include <QFrame>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/async/ui_steps.h"
#include "core/bloc/subscription.h"
#include "features/home/domain/entities/project_entity.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"

class QBoxLayout;
class QLabel;
class QScrollArea;

namespace tarnovella {

class CustomerPickedFilesSection;
class NormalText;
class UnreadableNotice;
class RawFilesSection;
namespace photo_selection_ui {
class WindowWidthWatch;
}  // namespace photo_selection_ui

// One project's photo selection in the project-detail shell: a header with the record's name, the sync counts,
// Reload and the two client-share buttons, over the raw-files and the customer-picked sections. It works on
// the application-wide state holder offered above it and owns no state of its own.
class PhotoSelectionPage final : public QWidget {
  Q_OBJECT

 public:
  explicit PhotoSelectionPage(ProjectEntity project, QWidget* parent = nullptr);

  const ProjectEntity& project() const { return project_; }
  // The shell may hand the page another project; a page that stays shown sends nothing for it.
  void setProject(ProjectEntity project) { project_ = std::move(project); }

  // The client link of a record: the public web app's address, "/app/projects/", the id, "/photo-selection".
  static QString clientLink(const QString& projectId);

  QFrame* header() const { return header_; }
  // The two sections are made a step at a time once the page is made, each between the window's own events, so
  // that opening the page never holds the window up; asking for one makes whatever is left at once.
  RawFilesSection* rawFilesSection();
  CustomerPickedFilesSection* customerPickedSection();
  bool sectionsBuilt() const { return steps_.isDone(); }
  QToolButton* reloadButton() const { return reload_; }
  QPushButton* copyLinkButton() const { return copyLink_; }
  QPushButton* copyPinButton() const { return copyPin_; }
  QString recordName() const;
  QString pinLine() const;
  // The chips shown now, in order ("5 total", "2 unsynced", ...); empty while the panel is absent.
  QStringList chips() const;
  bool syncPanelShown() const;
  bool sectionsStacked() const;
  int sectionGap() const;
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void start();
  void send(PhotoSelectionEvent event);
  void render(const PhotoSelectionState& state);
  void applyWidth(int windowWidth);
  void copyClientLink();
  void copyAccessPin();
  QFrame* buildHeader();
  QPushButton* buildShareButton(QWidget* parent, const QString& subtitle, const QString& icon, const QString& title);
  void styleShareButton(QPushButton* button, bool narrow);
  void applySectionPolicies();

  ProjectEntity project_;
  std::shared_ptr<PhotoSelectionBloc> bloc_;
  ScopedSubscription subscription_;
  bool started_ = false;
  bool narrow_ = false;
  // The record the header was last drawn from: the copy buttons use it.
  std::optional<PhotoSelectionProjectModel> record_;

  photo_selection_ui::WindowWidthWatch* widthWatch_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QBoxLayout* column_ = nullptr;
  QBoxLayout* work_ = nullptr;
  QFrame* header_ = nullptr;
  NormalText* title_ = nullptr;
  NormalText* name_ = nullptr;
  UnreadableNotice* unreadable_ = nullptr;
  QWidget* syncPanel_ = nullptr;
  std::vector<QLabel*> chips_;
  QToolButton* reload_ = nullptr;
  QPushButton* copyLink_ = nullptr;
  QPushButton* copyPin_ = nullptr;
  RawFilesSection* raw_ = nullptr;
  CustomerPickedFilesSection* picked_ = nullptr;
  UiSteps steps_;
};

}  // namespace tarnovella
