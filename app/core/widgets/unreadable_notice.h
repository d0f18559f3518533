#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tarnovella {

class NormalText;

// The line a screen shows above a list whose read left stored records out ("1 album could not be read"), in
// the warning colour with its icon; hidden while the read left none out. Object name "unreadableNotice".
class UnreadableNotice final : public QWidget {
  Q_OBJECT

 public:
  // `one` and `many` name the records: "album", "albums".
  UnreadableNotice(QString one, QString many, QWidget* parent = nullptr);

  void setCount(int count);
  int count() const { return count_; }
  QString text() const;

 private:
  QString one_;
  QString many_;
  int count_ = 0;
  QLabel* icon_ = nullptr;
  NormalText* text_ = nullptr;
};

}  // namespace tarnovella
