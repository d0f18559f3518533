#pragma once

#include <QLabel>
#include <QStringList>

#include <functional>

#include "features/digital_album/presentation/widgets/album_widgets.h"

class QProgressBar;

namespace tarnovella {

class ImagePickerWidget;
class NormalText;

// The picker alone, the window cut to its rounded panel; a tap outside closes it, as the picker's "Cancel" does. When
// the picker delivers its files the dialog closes and hands them on. While the picker's file dialog is open or its
// picks are being shrunk it stays: the picker and the dialogs it opened live as long as their work.
class AddPagesDialog final : public AlbumDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxImages = 20;
  AddPagesDialog(std::function<void(const QStringList& files)> onChosen, QWidget* parent);
  ImagePickerWidget* picker() const { return picker_; }

  void reject() override;

 protected:
  bool mayCloseOnOutsideTap() const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool pickerBusy() const;

  ImagePickerWidget* picker_ = nullptr;
};

// What an upload run shows while it works; it cannot be dismissed. The run sets its values as they change.
class UploadProgressDialog final : public AlbumDialog {
  Q_OBJECT

 public:
  explicit UploadProgressDialog(QWidget* parent);
  void setValues(int progress, int totalFiles);
  // Closes it for good (a tap outside or Escape does not).
  void finish();

  int progress() const { return progress_; }
  QString percentText() const;
  QString processingText() const;
  QString chipText() const;

 protected:
  void reject() override;

 private:
  Spinner* ring_ = nullptr;
  QLabel* percent_ = nullptr;
  NormalText* processing_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* chip_ = nullptr;
  int progress_ = 0;
  bool finishing_ = false;
};

}  // namespace tarnovella
