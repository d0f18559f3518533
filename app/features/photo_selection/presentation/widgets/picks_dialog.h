#pragma once

#include <QColor>
#include <QDialog>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace tarnovella {

// The dialogs that hand the customer's picks on: modal over the screen with the window behind blurred,
// shown without waiting (the run and the tests go on while one is open). One that closes on an outside tap
// closes only for a tap on the window below it, never for one on a dialog opened over it.
class PicksDialog : public QDialog {
  Q_OBJECT

 public:
  PicksDialog(const QString& objectName, bool closesOnOutsideTap, QWidget* parent);
  void open() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A header row: icon in a tinted box, title and line, and a close button when `withClose` (null otherwise).
  QWidget* makeHeader(const QString& icon, const QColor& iconColour, const QString& title, qreal titleSize,
                      const QString& line, qreal lineSize, bool withClose, QToolButton** closeButton);

 private:
  bool closesOnOutsideTap_;
};

// A ring filled to a fraction with the whole percentage in its centre, or turning while no fraction is set.
class ProgressRing final : public QWidget {
  Q_OBJECT

 public:
  ProgressRing(int diameter, qreal stroke, const QColor& colour, const QColor& track, bool showsPercentage,
               QWidget* parent = nullptr);
  // Filled to current / total (empty when total is below 1), with the whole percentage in the centre.
  void setProgress(int current, int total);
  // Turning, without a fill.
  void setTurning();
  std::optional<qreal> fraction() const { return fraction_; }
  // The text in the centre ("42%"), empty when none is drawn.
  QString centreText() const { return showsPercentage_ && fraction_ ? centreText_ : QString(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  qreal stroke_;
  QColor colour_;
  QColor track_;
  bool showsPercentage_;
  std::optional<qreal> fraction_;
  QString centreText_;
  int angle_ = 0;
  int timer_ = 0;
};

// The whole percentage of current of total, 0 when total is below 1.
int wholePercent(int current, int total);

}  // namespace tarnovella
