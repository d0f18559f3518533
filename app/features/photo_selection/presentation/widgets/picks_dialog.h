#pragma once

#include <QColor>
#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tarnovella {

class NormalText;
class PercentRing;
class Spinner;

// What a run's progress dialog shows of every run: the ring, the status line, the progress line, and the row
// of success and failure counts (hidden while both are 0). The widgets belong to the dialog.
struct RunProgressView {
  PercentRing* ring = nullptr;
  NormalText* status = nullptr;
  NormalText* progress = nullptr;
  QWidget* counts = nullptr;
  QWidget* successBox = nullptr;
  QWidget* failBox = nullptr;
  NormalText* successText = nullptr;
  NormalText* failText = nullptr;

  void draw(int current, int total, const QString& statusText, int successCount, int failCount);
  // The ring's percentage, the status and the progress line.
  QStringList headLines() const;
  // The counts shown, success first.
  QStringList countLines() const;
};

// The dialogs that hand the customer's picks on: over the screen with the window behind blurred, shown without
// waiting (the run and the tests go on while one is open). One that closes on an outside tap closes only for a
// press on the window below it (core/widgets/outside_tap.h), never for one on a dialog opened over it; the others
// are modal.
class PicksDialog : public QDialog {
  Q_OBJECT

 public:
  PicksDialog(const QString& objectName, bool closesOnOutsideTap, QWidget* parent);
  void open() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // A header row: icon in a tinted box, title and line, and a close button when `withClose` (null otherwise).
  QWidget* makeHeader(const QString& icon, const QColor& iconColour, const QString& title, qreal titleSize,
                      const QString& line, qreal lineSize, bool withClose, QToolButton** closeButton);
  // Lays the ring in `ringColour`, the status line (at most `statusLines` lines) and the progress line into column.
  void addProgressLines(QVBoxLayout* column, const QColor& ringColour, int statusLines, RunProgressView& view);
  // Lays the row of success and failure counts, centred with `spacing` between them, into column.
  void addCountsRow(QVBoxLayout* column, int spacing, RunProgressView& view);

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
