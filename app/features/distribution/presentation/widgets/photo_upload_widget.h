#pragma once

#include <QFrame>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/cloud/cloud_status.h"

class QProgressBar;
class QLabel;

namespace tarnovella {

class CloudOutageNotice;
class NormalText;

// The upload area of the distribution editor: a click opens the file dialog and the chosen image files go
// to the hand-over; it shows the progress of the upload or deletion that runs. Dropped files are not taken.
class PhotoUploadWidget final : public QFrame {
  Q_OBJECT

 public:
  // Called with at least one local file, in the order the dialog returned them.
  using HandOver = std::function<void(const QStringList& files)>;

  // What the file dialog offers: the label the user sees and the patterns it lets through.
  struct FileFilter {
    QString label;
    QStringList patterns;
  };
  static const FileFilter& imageFilter();
  // The system's dialog for opening several files; tests replace it. An empty result is a cancel; an error
  // it throws is shown.
  static std::function<QStringList(QWidget* parent, const FileFilter& filter)> chooseFiles;

  enum class View { idle, progress };

  explicit PhotoUploadWidget(HandOver handOver, QWidget* parent = nullptr);

  // The running work's flag and fraction (0 to 1), as the state holder's loaded state holds them; any other
  // state is (false, 0).
  void setUploadState(bool isUploading, double progress);
  // The cloud service the running upload waits on while it does not answer, shown under its bar with Stop.
  void setOutage(const std::optional<CloudOutage>& outage);
  void setOnStop(std::function<void()> stop);
  CloudOutageNotice* outageNotice() const { return notice_; }

  View view() const { return view_; }
  // The progress view's percentage ("99%") and the fraction its bar is filled to.
  QString percentText() const;
  double barFraction() const;

  // What a click does.
  void selectPhotos();

  // progress × 100 truncated to a whole number, reading a fraction such as 0.29 as 29 and not as the 28 its
  // binary form would truncate to.
  static int wholePercent(double progress);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void showErrorSnackBar(const QString& text);
  void buildUploadArea();

  HandOver handOver_;
  bool isUploading_ = false;
  double progress_ = 0.0;
  View view_ = View::idle;
  bool pressed_ = false;
  QWidget* idle_ = nullptr;
  QWidget* busy_ = nullptr;
  QProgressBar* bar_ = nullptr;
  NormalText* percent_ = nullptr;
  CloudOutageNotice* notice_ = nullptr;
};

}  // namespace tarnovella
