#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "core/bloc/subscription.h"
#include "features/portfolio/presentation/bloc/portfolio_management_event.h"
#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarnovella {

class Spinner;

// Editing one photo's title, description and category. A title or description left blank keeps the photo's
// own; the rest of the photo stays as it is.
class GalleryItemEditorDialog final : public QDialog {
  Q_OBJECT

 public:
  // onSave gets the edited photo and this dialog (still open) as the context of what it sends.
  using OnSave = std::function<void(const PortfolioGalleryItem& edited, QWidget* dialog)>;
  GalleryItemEditorDialog(PortfolioGalleryItem item, QStringList categories, OnSave onSave, QWidget* parent);

  portfolio_ui::Field* titleField() const { return title_; }
  portfolio_ui::Field* descriptionField() const { return description_; }
  QComboBox* categoryBox() const { return category_; }
  QPushButton* saveButton() const { return save_; }
  QLabel* preview() const { return preview_; }
  // The photo as "Save" would send it now.
  PortfolioGalleryItem edited() const;

 private:
  void save();

  PortfolioGalleryItem item_;
  OnSave onSave_;
  QLabel* preview_ = nullptr;
  portfolio_ui::Field* title_ = nullptr;
  portfolio_ui::Field* description_ = nullptr;
  QComboBox* category_ = nullptr;
  QPushButton* save_ = nullptr;
};

// One photo of the grid: the picture cropped to fill under a darkening gradient, its title, its category
// badge, edit and delete at the top right and a drag handle (which does nothing: photos are not reordered).
class GalleryTile final : public QWidget {
  Q_OBJECT

 public:
  GalleryTile(const PortfolioGalleryItem& item, QWidget* parent);
  QToolButton* editButton() const { return edit_; }
  QToolButton* deleteButton() const { return delete_; }
  bool showsPicture() const { return !picture_.isNull(); }
  bool showsPlaceholder() const { return failed_; }
  const PortfolioGalleryItem& item() const { return item_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  PortfolioGalleryItem item_;
  QPixmap picture_;
  bool failed_ = false;
  QToolButton* edit_ = nullptr;
  QToolButton* delete_ = nullptr;
};

// The editor's "Gallery Management" section: a portfolio's photos by category, as a grid or a list; photos
// added in runs (each one compressed, uploaded and made a photo of the portfolio, one request per run),
// edited and deleted through the portfolio state holder, whose states it shows.
class GalleryManagementWidget final : public PortfolioSection {
  Q_OBJECT

 public:
  GalleryManagementWidget(SharedList<PortfolioGalleryItem> galleryItems, QString portfolioId, QWidget* parent);

  // The platform's chooser for several image files; tests replace it. An empty result means cancelled.
  static std::function<QStringList(QWidget*)> chooseImages;
  // The chooser's filter.
  static const QString kImageFilter;
  // "All" and the five categories a photo can have.
  static const QStringList& categories();
  // A photo's title from its file name: the part before the first dot, its first letter in upper case;
  // "New Photo" when that part is empty.
  static QString imageTitle(const QString& fileName);

  // The editor's list again (the same ids); another list object refills the section.
  void setGalleryItems(const SharedList<PortfolioGalleryItem>& galleryItems);
  const std::vector<PortfolioGalleryItem>& galleryItems() const { return items_; }

  // The add run: choose files, then compress, upload and make a photo of each, one after another.
  QCoro::Task<> addPhoto();
  // The edit dialog and the delete confirmation of a photo by its position among those shown.
  GalleryItemEditorDialog* editVisible(int visibleIndex);
  QDialog* confirmDeleteVisible(int visibleIndex);

  void selectCategory(const QString& category);
  void setViewMode(const QString& mode);  // "grid" or "list"

  // What the section shows now, for tests and screenshots.
  const QString& selectedCategory() const { return selectedCategory_; }
  const QString& viewMode() const { return viewMode_; }
  bool isUploading() const { return uploading_; }
  bool isRunning() const { return running_; }
  const QString& statusText() const { return status_; }
  int processedCount() const { return processed_; }
  int totalCount() const { return total_; }
  std::vector<PortfolioGalleryItem> visibleItems() const;
  QString countText() const;
  QString progressText() const;
  bool showsEmptyView() const;
  bool showsProgressPanel() const;
  QList<GalleryTile*> tiles() const;
  QList<QWidget*> rows() const;
  QPushButton* addButton() const { return add_; }
  QComboBox* categoryBox() const { return categoryBox_; }
  QToolButton* gridButton() const { return gridButton_; }
  QToolButton* listButton() const { return listButton_; }

 protected:
  void onStored(const PortfolioEntity& stored) override;

 private:
  void onState(const PortfolioManagementState& state);
  void initialize(const SharedList<PortfolioGalleryItem>& galleryItems);
  void setStatus(const QString& status);
  void reset();
  void refresh();
  void rebuildBody();
  QWidget* buildHeader();
  QWidget* buildProgressPanel();
  QWidget* buildEmptyView();
  QWidget* buildGrid(const std::vector<int>& shown);
  QWidget* buildRow(const PortfolioGalleryItem& item, int fullIndex);
  std::vector<int> visibleIndices() const;
  GalleryItemEditorDialog* editGalleryItem(int fullIndex);
  QDialog* deleteGalleryItem(int fullIndex);
  // Sends an add, edit or delete of photos and makes sure its answer is shown, even a refusal equal to the one
  // before, which the holder does not publish again.
  void request(PortfolioManagementEvent event);
  // The outcome of a run followed by the files it refused as no pictures, when it refused any.
  QString withRefusals(const QString& outcome) const;

  SharedList<PortfolioGalleryItem> given_;
  std::vector<PortfolioGalleryItem> items_;
  QString selectedCategory_;
  QString viewMode_;
  bool uploading_ = false;
  bool running_ = false;   // files of a run are still being compressed and uploaded
  bool answered_ = false;  // the holder reacted since the last request was sent
  QStringList refused_;    // "<name> (<why>)" of the files the last run refused, until its outcome is shown
  QString status_;
  int processed_ = 0;
  int total_ = 0;
  ScopedSubscription states_;

  QPushButton* add_ = nullptr;
  Spinner* addSpinner_ = nullptr;
  QComboBox* categoryBox_ = nullptr;
  QToolButton* gridButton_ = nullptr;
  QToolButton* listButton_ = nullptr;
  QLabel* count_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QPointer<QWidget> content_;
  QLabel* statusLabel_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
};

}  // namespace tarnovella
