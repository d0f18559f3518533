#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/bloc/subscription.h"
#include "features/distribution/presentation/bloc/distribution_bloc.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace tarnovella {

class UnreadableNotice;

class NormalText;
class PhotoGridWidget;
class PhotoPreviewWidget;
class PhotoUploadWidget;

// One project's distribution portal: its name and description (saved 1.5 s after the last change of each),
// publishing, the upload area, the gallery with selection and deletion, the preview, and while published the
// share link. It holds no distribution data: it draws the states of the DistributionBloc offered above it
// (its own, made by the scope that hosts it) and sends every change there as an event.
class DistributionEditorPage final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSaveDelay{1500};
  enum class View { loading, error, loaded };

  explicit DistributionEditorPage(QString projectId, QWidget* parent = nullptr);
  ~DistributionEditorPage() override;

  const QString& projectId() const { return projectId_; }
  View view() const { return view_; }

  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* descriptionField() const { return descriptionField_; }
  bool isNameSavePending() const { return nameTimer_ != 0; }
  bool isDescriptionSavePending() const { return descriptionTimer_ != 0; }
  QPushButton* publishButton() const { return publishButton_; }
  QString statusChipText() const;
  // The icon's name the chip shows beside its word ("lock" or "public").
  QString statusChipIcon() const;
  QString statusLineText() const;
  // The badges as shown, empty while hidden.
  QString uploadBadgeText() const;
  QString galleryBadgeText() const;
  // Null while nothing is selected.
  QWidget* selectionBar() const;
  QString selectionText() const;
  QPushButton* deleteSelectedButton() const { return deleteSelected_; }
  // Null while the portal is not published or has no link.
  QWidget* shareBar() const;
  QString shareLinkText() const;
  // Null when the link does not need rewriting.
  QPushButton* updateUrlButton() const;
  QPushButton* copyButton() const { return copy_; }
  PhotoUploadWidget* uploadArea() const { return uploadArea_; }
  PhotoGridWidget* grid() const { return grid_; }
  QString errorMessage() const;
  QPushButton* retryButton() const { return retry_; }

  // Pushes the preview of a photo onto the page stack above; its download control shows a snack bar only.
  PhotoPreviewWidget* openPreview(const DistributionPhoto& photo);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildLoadingView();
  QWidget* buildErrorView();
  QWidget* buildLoadedView();
  QWidget* buildPortalCard();
  QWidget* buildUploadCard();
  QWidget* buildGalleryCard();
  QWidget* buildShareBar();

  void start();
  void send(DistributionEvent event);
  void render(const DistributionState& state);
  void renderLoaded(const DistributionLoaded& loaded);
  void refillFields(const DistributionEntity& distribution);
  void showUploadNotice(const DistributionUploadNotice& notice);

  void nameChanged(const QString& text);
  void descriptionChanged(const QString& text);
  void cancelTimers();
  void handOver(const QStringList& files);
  void copyLink();

  QString projectId_;
  std::shared_ptr<DistributionBloc> bloc_;
  bool started_ = false;
  View view_ = View::loading;
  // The loaded state last drawn; the selection bar and the share bar act on it.
  std::optional<DistributionLoaded> shown_;

  Clock* clock_ = nullptr;
  Clock::TimerId nameTimer_ = 0;
  Clock::TimerId descriptionTimer_ = 0;
  // The texts whose saves were sent and whose states have not come back yet.
  std::optional<QString> savingName_;
  std::optional<QString> savingDescription_;

  QStackedLayout* views_ = nullptr;
  QWidget* loadingView_ = nullptr;
  QWidget* errorView_ = nullptr;
  QWidget* loadedView_ = nullptr;
  QWidget* band_ = nullptr;  // the portal and upload cards
  NormalText* errorText_ = nullptr;
  QPushButton* retry_ = nullptr;

  QLineEdit* nameField_ = nullptr;
  QLineEdit* descriptionField_ = nullptr;
  QFrame* chipFrame_ = nullptr;
  QLabel* chipIcon_ = nullptr;
  QLabel* chip_ = nullptr;
  QPushButton* publishButton_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  NormalText* statusLine_ = nullptr;
  QLabel* uploadBadge_ = nullptr;
  PhotoUploadWidget* uploadArea_ = nullptr;
  QWidget* selectionBar_ = nullptr;
  NormalText* selectionText_ = nullptr;
  QPushButton* deleteSelected_ = nullptr;
  QLabel* galleryBadge_ = nullptr;
  UnreadableNotice* unreadable_ = nullptr;
  PhotoGridWidget* grid_ = nullptr;
  QWidget* shareBar_ = nullptr;
  QLabel* shareLink_ = nullptr;
  QPushButton* updateUrl_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace tarnovella
