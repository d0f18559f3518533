#pragma once

#include <QAbstractButton>
#include <QDate>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

class QLabel;
class QVBoxLayout;

namespace tarnovella {

class Spinner;
class ProjectsManagementWidget;

// The cover of the project dialog: a tap picks an image, unless an upload is under way.
class ProjectImageArea final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ProjectImageArea(QWidget* parent);
  void showUploading();
  void showImage(const std::optional<QString>& url);
  // "Uploading image...", "Tap to add image" or "Tap to change image".
  QString caption() const;
  bool showsPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showIconAndCaption(const QString& icon, const QString& caption);
  void placeParts();

  QPixmap picture_;
  QString requested_;
  Spinner* ring_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* caption_ = nullptr;
};

// Adding a project (no project given) or editing one: name, description, client, date, tags and a cover.
class ProjectDialog final : public QDialog {
  Q_OBJECT

 public:
  ProjectDialog(ProjectsManagementWidget* section, std::optional<PortfolioProject> project, std::optional<int> index);
  portfolio_ui::Field* nameField() const { return name_; }
  portfolio_ui::Field* descriptionField() const { return description_; }
  portfolio_ui::Field* clientField() const { return client_; }
  portfolio_ui::Field* tagsField() const { return tags_; }
  ProjectImageArea* imageArea() const { return image_; }
  QPushButton* dateBox() const { return date_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  const std::optional<DateTime>& projectDate() const { return projectDate_; }
  const std::optional<QString>& imageUrl() const { return imageUrl_; }
  bool isUploading() const { return uploading_; }

  // The date picker over the days from 1 January 2000 to today.
  void pickDate();
  // Picks a cover, compresses and uploads it; the address becomes the dialog's image.
  QCoro::Task<void> pickProjectImage();

 private:
  void confirm();
  void refresh();

  QPointer<ProjectsManagementWidget> section_;
  std::optional<PortfolioProject> project_;
  std::optional<int> index_;
  std::optional<DateTime> projectDate_;
  std::optional<QString> imageUrl_;
  bool uploading_ = false;
  ProjectImageArea* image_ = nullptr;
  portfolio_ui::Field* name_ = nullptr;
  portfolio_ui::Field* description_ = nullptr;
  portfolio_ui::Field* client_ = nullptr;
  portfolio_ui::Field* tags_ = nullptr;
  QPushButton* date_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// The editor's "Projects & Albums" section: the projects a portfolio shows, each change stored at once.
class ProjectsManagementWidget final : public PortfolioSection {
  Q_OBJECT

 public:
  ProjectsManagementWidget(SharedList<PortfolioProject> projects, QString portfolioId, QWidget* parent);

  // The editor's list again; another list object refills the section.
  void setProjects(const SharedList<PortfolioProject>& projects);
  const std::vector<PortfolioProject>& projects() const { return projects_; }

  // Day/month/year without leading zeros: 7/3/2024.
  static QString formatDate(const DateTime& date);
  // The platform's file dialog for one image, given the filter; tests replace it. Empty: nothing chosen.
  static std::function<QString(QWidget* parent, const QString& filter)> chooseProjectImage;
  static const QString kImageFilter;

  // The dialog for a new project, or for the project at a position of the shown list.
  ProjectDialog* showProjectDialog(std::optional<int> index = std::nullopt);
  // The confirmation for the project at a position; its "Delete" removes it.
  QDialog* deleteProject(int index);

  struct Input {
    QString name;
    QString description;
    QString clientName;
    std::optional<DateTime> projectDate;
    QString tags;
    std::optional<QString> imageUrl;
  };
  // Stores a new project (no index) or the edited one; false when no portfolio was found (nothing sent).
  bool saveProject(const Input& input, std::optional<int> index);
  bool confirmDeleteProject(int index);

 protected:
  void onStored(const PortfolioEntity& stored) override;

 private:
  void initializeProjects(const SharedList<PortfolioProject>& projects);
  void rebuildCards();
  QWidget* buildCard(const PortfolioProject& project, int index);

  SharedList<PortfolioProject> given_;
  std::vector<PortfolioProject> projects_;
  QVBoxLayout* cards_ = nullptr;
};

}  // namespace tarnovella
