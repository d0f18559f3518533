#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QStaticText>
#include <QStringList>

class QPainter;
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace tarnovella {

// A text style: font (family, pixel size, weight), an optional colour of its own and the line height as a
// multiple of the size.
struct TextStyle {
  QFont font;
  qreal size = 12;
  int weight = QFont::Normal;
  std::optional<QColor> color;
  qreal height = 1.4;

  qreal lineHeight() const { return size * height; }
};

// Roboto with the given size (logical pixels), weight (100..900) and colour, line height 1.4 x size.
TextStyle getNormalTextStyle(qreal size = 12, int weight = QFont::Normal, std::optional<QColor> color = {});

// One line of a laid-out text: what is drawn and its width.
struct TextLine {
  QString text;
  qreal width = 0;
  // The line shaped for drawing, when it is first drawn: a line kept and drawn again is not shaped again.
  mutable QStaticText shaped;
};

// The shared text element's layout and drawing, for parts that draw their text themselves (a grid of a thousand
// tiles cannot afford a widget per text): the lines of `text` in `font` at `width`, at most `lineLimit` of them,
// the last one shown ending in an ellipsis when text remains.
QList<TextLine> layoutTextLines(const QString& text, const QFont& font, qreal width, std::optional<int> lineLimit);
namespace detail {
// For tests: every text laid out line by line, as one that does not fit its width is.
void layOutEveryText(bool on);
}  // namespace detail
// How many lines of the style fit into `height`, at most `maxLines` (at least one).
int fittingLines(const TextStyle& style, int height, std::optional<int> maxLines);
// Draws the lines from the top of `area`, each centred or from the left, in the style's font and `colour`.
void paintTextLines(QPainter& painter, const QList<TextLine>& lines, const TextStyle& style, const QRectF& area,
                    bool centred, const QColor& colour);

// The shared text element. Text that does not fit is cut with an ellipsis; with maxLines set, at most that
// many lines are shown and the last one shown ends in an ellipsis when text remains.
class NormalText : public QLabel {
  Q_OBJECT

 public:
  NormalText(const QString& text, qreal size, int weight, std::optional<QColor> color = {}, bool centred = false,
             std::optional<int> maxLines = {}, QWidget* parent = nullptr);

  qreal size() const { return style_.size; }
  int weight() const { return style_.weight; }
  std::optional<QColor> color() const { return style_.color; }
  bool centred() const { return centred_; }
  std::optional<int> maxLines() const { return maxLines_; }
  const TextStyle& textStyle() const { return style_; }

  void setColor(std::optional<QColor> color);

  // Whether maxLines leaves some of the text out at `width`.
  bool isCut(int width) const;
  // The lines as drawn at the current width (the last one with its ellipsis when cut).
  QStringList visibleLines() const;
  QStringList visibleLines(int width, int height) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  using Line = TextLine;
  QList<Line> layoutLines(qreal width, std::optional<int> lineLimit) const;
  QList<Line> shapeLines(qreal width, std::optional<int> lineLimit) const;
  int lineCount(qreal width) const;

  struct Layout {
    bool valid = false;
    QString text;
    qreal width = 0;
    std::optional<int> lineLimit;
    QList<Line> lines;
  };
  mutable std::array<Layout, 4> layouts_;
  mutable std::size_t nextLayout_ = 0;
  // The last size hint and the text it was measured for: a layout pass asks again and again, and each
  // measure shapes the text anew.
  mutable std::optional<std::pair<QString, QSize>> hint_;

  TextStyle style_;
  bool centred_ = false;
  std::optional<int> maxLines_;
};

}  // namespace tarnovella
