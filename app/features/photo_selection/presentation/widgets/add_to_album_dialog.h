#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "core/bloc/subscription.h"
#include "features/digital_album/presentation/bloc/digital_album_bloc.h"
#include "features/photo_selection/presentation/widgets/add_to_album_run.h"
#include "features/photo_selection/presentation/widgets/picks_dialog.h"

class QLabel;
class QVBoxLayout;
class QToolButton;

namespace tarnovella {

class NormalText;

// Opens the album dialog for the customer's picks over the window of `section` and returns at once.
void showAddToAlbumDialog(QWidget* section);

// Lists the project's albums for the picks to go into. It has an album state holder of its own, made from
// the application's album store and rules and closed with the dialog (the application-wide one is not
// touched); a tap on an album starts the run. A tap outside closes it.
class AddToAlbumDialog final : public PicksDialog {
  Q_OBJECT

 public:
  // The photo-selection state is read when the dialog opens and again at a tap, from the state holder that
  // the screens above `section` offer (or from `photoSelection` when given).
  using PhotoSelectionSource = std::function<PhotoSelectionState()>;
  AddToAlbumDialog(QWidget* section, QWidget* parent, PhotoSelectionSource photoSelection = {});

  const std::shared_ptr<DigitalAlbumBloc>& albumBloc() const { return albumBloc_; }
  // The body shown now: "loading", "list", "empty" or "error".
  const QString& view() const { return view_; }
  // The tile of an album in the list, null when it is not listed.
  QPushButton* tile(const QString& albumId) const;
  QToolButton* closeButton() const { return closeButton_; }

  // What a tap on an album's tile does: starts the run with the album as listed, and gives it.
  std::shared_ptr<AddToAlbumRun> addFilesToAlbum(const DigitalAlbumEntity& album);

 private:
  void render(const DigitalAlbumState& state);
  void setBody(QWidget* body, const QString& view);
  QWidget* buildAlbumSelectionList(const DigitalAlbumList& albums);
  QWidget* buildLoadingState();
  QWidget* buildErrorState(const QString& message);

  PhotoSelectionState currentPhotoSelection() const;

  QPointer<QWidget> section_;
  PhotoSelectionSource photoSelection_;
  std::shared_ptr<DigitalAlbumBloc> albumBloc_;
  QVBoxLayout* column_ = nullptr;
  QWidget* body_ = nullptr;
  QString view_;
  QToolButton* closeButton_ = nullptr;
};

// Follows an add-to-album run: a ring, the status line, how far the run is and what it found, and the counts
// so far. It has no button and a tap outside does not close it; the run closes it.
class AlbumUploadProgressDialog final : public PicksDialog {
  Q_OBJECT

 public:
  AlbumUploadProgressDialog(const AlbumUploadProgress& initial, QWidget* parent);

  // Draws every record pushed into the channel from now on.
  void follow(ProgressChannel<AlbumUploadProgress>& channel);
  const AlbumUploadProgress& record() const { return record_; }
  // The text lines shown, top to bottom (the ring's percentage first).
  QStringList lines() const;

 private:
  void draw(const AlbumUploadProgress& record);

  AlbumUploadProgress record_;
  ScopedSubscription subscription_;
  RunProgressView progressView_;
  NormalText* totals_ = nullptr;
};

}  // namespace tarnovella
