#pragma once

#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/bloc/subscription.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"
#include "features/portfolio/presentation/bloc/portfolio_management_state.h"

class QScrollArea;
class QVBoxLayout;

namespace tarnovella {

class PortfolioManagementBloc;
namespace portfolio_ui {
class Field;
}

// Creating a portfolio (no portfolio given) or editing one: a header with Share, Preview, Save and
// Publish/Unpublish, a sidebar of seven sections and the selected section under a preview panel. The page
// sends the portfolio-level requests and follows every state of the portfolio state holder; the hosted
// sections store their own changes.
class PortfolioEditorPage : public QWidget {
  Q_OBJECT

 public:
  explicit PortfolioEditorPage(std::optional<PortfolioEntity> value, QWidget* parent = nullptr);
  ~PortfolioEditorPage() override;
  // The portfolio the page was opened with (none: create mode); fixed for the life of the page.
  const std::optional<PortfolioEntity>& portfolio() const { return value; }

  static const QStringList& sectionLabels();
  // The message for a typed website, or empty when it passes: a scheme, when there is one, must be http or
  // https, and no white space or control character may stand inside.
  static QString websiteProblem(const QString& text);

  // What the page shows now, for tests and screenshots.
  const std::optional<PortfolioEntity>& currentPortfolio() const { return currentPortfolio_; }
  bool isSaving() const { return isSaving_; }
  const QString& selectedSection() const { return selectedSection_; }
  void selectSection(const QString& label);
  bool isDesktopLayout() const { return desktop_; }
  QString sectionKey() const { return sectionKey_; }
  QWidget* sectionWidget() const { return section_; }
  QPushButton* saveButton() const { return saveButton_; }
  QPushButton* publishButton() const { return publishButton_; }
  QToolButton* shareButton() const { return shareButton_; }
  QPushButton* previewButton() const { return previewButton_; }
  QPushButton* sidebarEntry(const QString& label) const;
  // The basic-info fields, while "Basic Info" is selected (else null).
  portfolio_ui::Field* field(const QString& label) const;
  // The position of the edited portfolio in the holder's list, which update, publish and unpublish send;
  // -1 when it is not there.
  int listPosition() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void start();
  void onState(const PortfolioManagementState& state);
  QWidget* buildHeader();
  QWidget* buildSidebar();
  QPushButton* buildSidebarItem(const QString& label, const QString& icon);
  QWidget* buildMainEditor();
  QWidget* buildPreviewPanel(QWidget* parent);
  void applyLayout();
  void refreshHeader();
  void refreshSidebar();
  void showSection();
  QWidget* buildBasicInfoSection();
  QString keyOf(const QString& label) const;
  void savePortfolio();
  void handlePublishUnpublish();
  PortfolioTheme defaultTheme(const QString& portfolioId) const;

  std::optional<PortfolioEntity> value;
  std::shared_ptr<PortfolioManagementBloc> bloc_;
  ScopedSubscription subscription_;
  bool started_ = false;

  // The form's text, kept while other sections are shown.
  QString name_, description_, email_, phone_, website_;
  bool isSaving_ = false;
  bool statusRequested_ = false;  // a publish or unpublish of this editor awaits its answer
  QString selectedSection_;
  SharedList<PortfolioGalleryItem> galleries_;
  SharedList<SocialLink> socialLinks_;
  SharedList<PortfolioProject> projects_;
  SharedList<PortfolioService> services_;
  SharedList<PortfolioTestimonial> testimonials_;
  std::optional<PortfolioTheme> theme_;
  std::optional<PortfolioEntity> currentPortfolio_;

  bool desktop_ = true;
  QVBoxLayout* root_ = nullptr;
  QPointer<QWidget> body_;
  QPointer<QWidget> sidebar_;
  QPointer<QWidget> mainEditor_;
  QPointer<QVBoxLayout> sectionHost_;
  QPointer<QWidget> section_;
  QString sectionKey_;
  QPushButton* saveButton_ = nullptr;
  QPushButton* publishButton_ = nullptr;
  QToolButton* shareButton_ = nullptr;
  QPushButton* previewButton_ = nullptr;
  QList<QPushButton*> sidebarEntries_;
};

}  // namespace tarnovella
