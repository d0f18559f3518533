#pragma once

#include <QList>
#include <QWidget>

namespace tarnovella {

// Cards in rows of equal cells, `spacing` apart, as many columns as columns() gives; its cards are its direct
// child widgets. The grid takes the height of its rows: the page around it scrolls, not the grid.
class CardGrid : public QWidget {
 public:
  CardGrid(int spacing, QWidget* parent);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  virtual int columns() const = 0;
  // How high every cell is when each is `cellWidth` wide.
  virtual int cellHeight(int cellWidth) const = 0;
  QList<QWidget*> cards() const;

 private:
  int cellWidth(int width) const;
  int spacing_;
};

}  // namespace tarnovella
