#pragma once

#include <QColor>
#include <QDialog>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace tarnovella {

class Spinner;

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

// A ring filled to current of total, with the whole percentage in its centre.
class PercentRing final : public QWidget {
  Q_OBJECT

 public:
  PercentRing(int diameter, qreal stroke, const QColor& colour, QWidget* parent = nullptr);
  // Filled to current / total (empty when total is below 1).
  void setProgress(int current, int total);
  std::optional<qreal> fraction() const;
  // The text in the centre ("42%").
  QString centreText() const;

 private:
  Spinner* ring_ = nullptr;
  QLabel* text_ = nullptr;
};

// The whole percentage of current of total, 0 when total is below 1.
int wholePercent(int current, int total);

}  // namespace tarnovella
