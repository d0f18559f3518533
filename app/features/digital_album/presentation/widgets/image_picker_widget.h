#pragma once

#include <QCoroTask>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <functional>

#include "features/digital_album/presentation/widgets/album_widgets.h"

class QGridLayout;
class QProgressBar;
class QScrollArea;
class QStackedWidget;

namespace tarnovella {

class NormalText;

// What the picker shows while oversized picks are shrunk: a ring with the percentage, the status line, a thin
// bar, "k of N files" and "Cancel". The picker closes it when the run ends.
class CompressionDialog final : public AlbumDialog {
  Q_OBJECT

 public:
  explicit CompressionDialog(QWidget* parent);
  void setValues(int progress, const QString& status, int finished, int total);
  // Closes it for good (a tap outside or Escape does not).
  void finish();

  int progress() const { return progress_; }
  QString statusText() const;
  QString percentText() const;
  QString filesText() const;
  QPushButton* cancelButton() const { return cancel_; }

 Q_SIGNALS:
  void cancelRequested();

 protected:
  void reject() override;

 private:
  Spinner* ring_ = nullptr;
  QLabel* percent_ = nullptr;
  NormalText* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* files_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int progress_ = 0;
  bool finishing_ = false;
};

// The panel in which image files are gathered to become album pages: the system's file dialog (as often as
// wanted), a check of each pick (an image extension, a name before it, a file that reads as a picture),
// oversized picks shrunk in a worker one after another (only those the selection's limit keeps; the run can be
// cancelled, adding nothing), numbered previews with removal, and confirmation. The panel never closes itself:
// "Cancel" and the owner's callback do.
class ImagePickerWidget final : public QFrame {
  Q_OBJECT

 public:
  using OnImagesSelected = std::function<void(const QStringList& files)>;
  ImagePickerWidget(OnImagesSelected onImagesSelected, int maxImages, bool allowMultiple, QWidget* parent = nullptr);
  ~ImagePickerWidget() override;

  // The system's open-file dialog for several image files; tests replace it. An empty result means the
  // user cancelled; an exception is reported as a failed pick.
  static std::function<QStringList(QWidget* parent)> chooseFiles;
  static const QString kFileFilter;
  static constexpr qint64 kTakenAsIs = 1048576;  // picks up to this many bytes are not shrunk
  static constexpr int kCornerRadius = 14;       // of its rounded panel
  static constexpr int kLongestSide = 2048;
  static constexpr int kJpegQuality = 75;

  // The operations of the panel, as its controls run them.
  void pickImages();
  // Checks, shrinks and adds the picks to the selection; ends early (adding nothing) once the panel is gone or
  // the shrinking was cancelled.
  QCoro::Task<> processSelectedFiles(QStringList files);
  // The shrunk copy of a picked file ("compressed_" + its base name in the run's private folder); throws
  // on failure.
  static QCoro::Task<QString> compressImage(QString file);
  void removeImage(int position);
  void clearSelection();
  void confirmSelection();

  const QStringList& selectedImages() const { return selectedImages_; }
  int maxImages() const { return maxImages_; }
  bool isLoading() const { return isLoading_; }
  bool isCompressing() const { return isCompressing_; }
  QString compressionStatus() const { return compressionStatus_; }
  int compressionProgress() const { return compressionProgress_; }
  int totalFilesToCompress() const { return totalFilesToCompress_; }
  int compressedFiles() const { return compressedFiles_; }

  // The parts, for the screen's tests.
  QWidget* pickZone() const { return pickZone_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* clearButton() const { return clear_; }
  QScrollArea* previewGrid() const { return gridScroll_; }
  // The preview tiles in order, each with its position badge and its remove button.
  QList<QWidget*> previewTiles() const { return tiles_; }
  QStringList badgeTexts() const;
  // The lines the pick zone shows now, top to bottom.
  QStringList pickZoneTexts() const;
  CompressionDialog* compressionDialog() const { return dialog_; }

 Q_SIGNALS:
  void cancelRequested();
  // After every redraw (a change of the selection, of picking or of compressing).
  void stateChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static QCoro::Task<> process(QPointer<ImagePickerWidget> self, QStringList files);
  void redraw();
  void rebuildGrid();
  QWidget* buildImagePreview(const QString& file, int position);
  void showErrorSnackBar(const QString& text, const QStringList& details = {});
  void openCompressionDialog();
  void closeCompressionDialog();

  OnImagesSelected onImagesSelected_;
  int maxImages_;
  bool allowMultiple_;
  QStringList selectedImages_;
  bool isLoading_ = false;
  bool isCompressing_ = false;
  QString compressionStatus_;
  int compressionProgress_ = 0;
  int totalFilesToCompress_ = 0;
  int compressedFiles_ = 0;
  bool compressionCancelled_ = false;

  QPushButton* clear_ = nullptr;
  QScrollArea* gridScroll_ = nullptr;
  QWidget* grid_ = nullptr;
  QGridLayout* gridLayout_ = nullptr;
  QList<QWidget*> tiles_;
  QFrame* pickZone_ = nullptr;
  QStackedWidget* zoneStack_ = nullptr;
  NormalText* busyText_ = nullptr;
  QProgressBar* busyBar_ = nullptr;
  QLabel* busyCount_ = nullptr;
  NormalText* idleTitle_ = nullptr;
  NormalText* idleFormats_ = nullptr;
  QLabel* idleChip_ = nullptr;
  NormalText* subtitle_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPointer<CompressionDialog> dialog_;
};

}  // namespace tarnovella
