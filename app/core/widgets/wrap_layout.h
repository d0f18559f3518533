#pragma once

#include <QLayout>
#include <QList>

namespace tarnovella {

// Lays its items out in rows, left to right, starting a new row where the next item does not fit (a row of
// chips or buttons that wraps on a narrow window). Items keep their size hints, except that an item that
// expands horizontally takes a row of its own at the full width; a row is as high as its highest item, and
// the items of a row are centred on it vertically.
class WrapLayout final : public QLayout {
 public:
  explicit WrapLayout(QWidget* parent = nullptr, int spacing = 6, int lineSpacing = 6);
  ~WrapLayout() override;

  // Rows end at the right edge unless this is set: then each row is pushed to the end of the line.
  void setAlignEnd(bool alignEnd) { alignEnd_ = alignEnd; }
  int lineSpacing() const { return lineSpacing_; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int lineSpacing_;
  bool alignEnd_ = false;
};

}  // namespace tarnovella
