#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/async/clock.h"
#include "core/cloud/cloud_status.h"

class QLabel;
class QFrame;
class QVBoxLayout;

namespace tarnovella {

class CloudOutageNotice;
class NormalText;

// A thin bar with rounded ends on a dark track, which moves to each new value over its time. The first value
// after it was made or reset it stands at at once: a run shown from its middle starts where it is.
class AnimatedBar final : public QWidget {
  Q_OBJECT

 public:
  enum class Easing { linear, inOut };
  AnimatedBar(const QColor& colour, int durationMs, Easing easing, QWidget* parent = nullptr);
  ~AnimatedBar() override;

  // Moves from where the bar stands to the value (held to 0..1); when the move ends the bar stands at it.
  void setTarget(qreal value);
  // Back to 0 at once, for a new run.
  void reset();
  // Called with the value the bar shows, whenever that changes (every step of a move).
  void setOnValue(std::function<void(qreal)> onValue) { onValue_ = std::move(onValue); }
  qreal value() const { return value_; }
  qreal target() const { return to_; }
  QSize sizeHint() const override { return QSize(100, 4); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void step();

  QColor colour_;
  int durationMs_;
  Easing easing_;
  qreal value_ = 0;
  qreal from_ = 0;
  qreal to_ = 0;
  qint64 startMs_ = 0;
  bool retargeted_ = false;  // this move began while another was under way
  bool fresh_ = true;        // no value set since it was made or reset
  std::function<void(qreal)> onValue_;
  Clock::TimerId timer_ = 0;
};

// The panel over the raw files grid while a long operation runs: its label, the file being processed, the
// overall progress and the counts of compression, upload and skipped files, and the time remaining.
class SyncProgressOverlay final : public QWidget {
  Q_OBJECT

 public:
  struct Values {
    QString label;
    std::optional<double> progress;
    std::optional<QString> estimatedTimeRemaining;
    std::optional<int> totalFilesToCompress;
    std::optional<int> compressedFiles;
    std::optional<int> totalFilesToUpload;
    std::optional<int> uploadedFiles;
    std::optional<int> skippedFiles;
    std::optional<QString> currentFileBeingProcessed;
    // The cloud service the work waits on while it does not answer.
    std::optional<CloudOutage> cloudOutage;
  };

  explicit SyncProgressOverlay(QWidget* parent = nullptr);

  // Draws the values; the bars move from where they stand.
  void setValues(const Values& values, bool compact);
  // Puts every bar back to 0, so that the next values grow from there (the overlay shown for a new run).
  void restart();
  // What the outage notice's Stop does.
  void setOnStop(std::function<void()> stop);
  const Values& values() const { return values_; }

  // What is shown, for the screens' tests.
  QString labelText() const;
  std::optional<QString> currentFileText() const;
  std::optional<QString> percentText() const;  // none while the overall part is hidden
  std::optional<QString> compressionText() const;
  std::optional<QString> uploadText() const;
  std::optional<QString> skippedText() const;
  std::optional<QString> timeRemainingText() const;
  CloudOutageNotice* outageNotice() const { return notice_; }
  AnimatedBar* overallBar() const { return overallBar_; }
  AnimatedBar* compressionBar() const { return compressionBar_; }
  AnimatedBar* uploadBar() const { return uploadBar_; }
  QFrame* card() const { return card_; }
  // The least height of an area of that width in which the card shows every line it holds now.
  int leastHeight(int areaWidth);
  // Which of its lines the card shows now, as bits: the least height changes only with it.
  int shape() const { return shape_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Section {
    QWidget* holder = nullptr;
    NormalText* count = nullptr;
    AnimatedBar* bar = nullptr;
  };
  Section makeSection(const QString& icon, const QColor& colour, const QString& title, int durationMs);
  void placeCard();
  int cardWidthFor(int areaWidth) const;
  int cardHeightFor(int cardWidth) const;
  void setSpacing(int spacing);

  static constexpr int kSpacing = 14;
  static constexpr int kTightSpacing = 6;

  Values values_;
  bool compact_ = false;
  int shape_ = 0;
  mutable int measuredShape_ = -1;
  QFrame* card_ = nullptr;
  QVBoxLayout* bodyColumn_ = nullptr;
  NormalText* label_ = nullptr;
  NormalText* currentFile_ = nullptr;
  CloudOutageNotice* notice_ = nullptr;
  QWidget* overall_ = nullptr;
  NormalText* percent_ = nullptr;
  AnimatedBar* overallBar_ = nullptr;
  Section compression_;
  Section upload_;
  Section skipped_;
  AnimatedBar* compressionBar_ = nullptr;
  AnimatedBar* uploadBar_ = nullptr;
  QWidget* timeChip_ = nullptr;
  NormalText* timeText_ = nullptr;
};

}  // namespace tarnovella
