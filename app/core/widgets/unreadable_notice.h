#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace tarnovella {

class NormalText;

// A line a screen shows over what it concerns, in the warning colour with its icon, the text in up to `maxLines`
// lines (the whole text as its tooltip); hidden while its text is empty.
class WarningNotice : public QWidget {
  Q_OBJECT

 public:
  explicit WarningNotice(QWidget* parent = nullptr, int maxLines = 2);

  void setText(const QString& text);
  QString text() const;
  // The lines shown now, the last one cut with an ellipsis when the text needs more.
  QStringList visibleLines() const;

 private:
  QLabel* icon_ = nullptr;
  NormalText* text_ = nullptr;
};

// The line a screen shows above a list whose read left stored records out ("1 album could not be read"); hidden
// while the read left none out. Object name "unreadableNotice".
class UnreadableNotice final : public WarningNotice {
  Q_OBJECT

 public:
  // `one` and `many` name the records: "album", "albums".
  UnreadableNotice(QString one, QString many, QWidget* parent = nullptr);

  void setCount(int count);
  int count() const { return count_; }

 private:
  QString one_;
  QString many_;
  int count_ = 0;
};

}  // namespace tarnovella
