#include "core/widgets/normal_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"

namespace tarnovella {
namespace {

const QString kEllipsis = QString(QChar(0x2026));

QString withLineSeparators(QString text) {
  text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

QString trimSeparators(QString text) {
  while (!text.isEmpty() && (text.back() == QChar::LineSeparator || text.back().isSpace())) text.chop(1);
  return text;
}

// Whether a text may be measured as one run instead of laid out: no line break, tab or other control of its own,
// no soft hyphen, and no trailing space that the layout would leave off its line.
bool measuresAsOneRun(const QString& content) {
  if (content.back().isSpace()) return false;
  return std::ranges::none_of(content, [](QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || c == QChar::SoftHyphen;
  });
}

bool layOutEveryText = false;

}  // namespace

namespace detail {
void layOutEveryText(bool on) { tarnovella::layOutEveryText = on; }
}  // namespace detail

TextStyle getNormalTextStyle(qreal size, int weight, std::optional<QColor> color) {
  TextStyle style;
  style.size = size;
  style.weight = weight;
  style.color = color;
  style.font = QFont(QStringLiteral("Roboto"));
  style.font.setFamilies(AppTheme::fontFamilies());
  style.font.setPixelSize(std::max(1, qRound(size)));
  style.font.setWeight(static_cast<QFont::Weight>(weight));
  return style;
}

QList<TextLine> layoutTextLines(const QString& text, const QFont& font, qreal width, std::optional<int> lineLimit) {
  QList<TextLine> lines;
  const QString content = withLineSeparators(text);
  if (content.isEmpty()) return lines;
  // Most texts are one line that fits (a label, a tile's name): that line is the whole text at the width the font
  // gives it, which one measure tells without a layout. The layout also keeps room for a last glyph that reaches
  // past its advance: the most any glyph of the font does.
  if (!layOutEveryText && width >= 1 && measuresAsOneRun(content)) {
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(content);
    if (advance - std::min<qreal>(0, metrics.minRightBearing()) < width) {
      lines.push_back({content, advance});
      return lines;
    }
  }
  QTextLayout layout(content, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QList<QTextLine> made;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(width, 1));
    made.push_back(line);
  }
  layout.endLayout();

  const int limit = lineLimit ? std::max(1, *lineLimit) : int(made.size());
  const QFontMetricsF metrics(font);
  for (int i = 0; i < made.size() && i < limit; ++i) {
    const QTextLine& line = made[i];
    QString part = trimSeparators(content.mid(line.textStart(), line.textLength()));
    const bool cut = (i == limit - 1) && (i + 1 < made.size());
    const QString segment =
        trimSeparators(content.mid(line.textStart()).section(QChar::LineSeparator, 0, 0, QString::SectionDefault));
    if (cut && segment != part) {
      // The line was wrapped at a word: the last line shown is filled with as much of the text as fits, so that
      // a long name is not cut after its first short word.
      part = metrics.elidedText(segment, Qt::ElideRight, width);
      if (!part.endsWith(kEllipsis)) part += kEllipsis;
    } else if (cut) {
      const QString candidate = part + kEllipsis;
      part = metrics.horizontalAdvance(candidate) <= width ? candidate
                                                           : metrics.elidedText(candidate, Qt::ElideRight, width);
      if (!part.endsWith(kEllipsis)) part += kEllipsis;
    } else if (metrics.horizontalAdvance(part) > width + 0.5) {
      // One word wider than the line: cut it rather than draw past the edge.
      part = metrics.elidedText(part, Qt::ElideRight, width);
    }
    lines.push_back({part, metrics.horizontalAdvance(part)});
  }
  return lines;
}

int fittingLines(const TextStyle& style, int height, std::optional<int> maxLines) {
  const int fitting = std::max(1, int(std::floor((height + 0.5) / style.lineHeight())));
  return maxLines && *maxLines <= fitting ? *maxLines : fitting;
}

void paintTextLines(QPainter& painter, const QList<TextLine>& lines, const TextStyle& style, const QRectF& area,
                    bool centred, const QColor& colour) {
  painter.setFont(style.font);
  painter.setPen(colour);
  const qreal lineHeight = style.lineHeight();
  const QFontMetricsF metrics(style.font);
  // The extra line height is shared above and below the glyphs, as a text layout with a height factor does.
  const qreal baselineOffset = (lineHeight - metrics.height()) / 2 + metrics.ascent();
  qreal y = area.top();
  for (const TextLine& line : lines) {
    qreal x = area.left();
    if (centred) x += (area.width() - line.width) / 2;
    if (line.shaped.text() != line.text) {
      line.shaped.setTextFormat(Qt::PlainText);
      line.shaped.setText(line.text);
    }
    // Placed by its top, which is the baseline less the font's ascent.
    painter.drawStaticText(QPointF(x, y + baselineOffset - metrics.ascent()), line.shaped);
    y += lineHeight;
  }
}

NormalText::NormalText(const QString& text, qreal size, int weight, std::optional<QColor> color, bool centred,
                       std::optional<int> maxLines, QWidget* parent)
    : QLabel(text, parent), style_(getNormalTextStyle(size, weight, color)), centred_(centred), maxLines_(maxLines) {
  setFont(style_.font);
  setColor(color);
  setAlignment(centred ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
  setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void NormalText::setColor(std::optional<QColor> color) {
  style_.color = color;
  if (color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, *color);
    p.setColor(QPalette::Text, *color);
    setPalette(p);
  } else {
    // No colour of its own: inherit the surrounding text colour.
    setPalette(QPalette());
  }
  update();
}

QList<NormalText::Line> NormalText::layoutLines(qreal width, std::optional<int> lineLimit) const {
  // Layouts ask for the height at a width many times a pass, and paint asks again: the last few answers are
  // kept for the text they were made for.
  for (const Layout& kept : layouts_) {
    if (kept.valid && kept.width == width && kept.lineLimit == lineLimit && kept.text == text()) return kept.lines;
  }
  Layout& slot = layouts_[nextLayout_];
  nextLayout_ = (nextLayout_ + 1) % layouts_.size();
  slot = Layout{true, text(), width, lineLimit, shapeLines(width, lineLimit)};
  return slot.lines;
}

QList<NormalText::Line> NormalText::shapeLines(qreal width, std::optional<int> lineLimit) const {
  return layoutTextLines(text(), style_.font, width, lineLimit);
}

int NormalText::lineCount(qreal width) const { return int(layoutLines(width, maxLines_).size()); }

bool NormalText::isCut(int width) const { return maxLines_ && layoutLines(width, std::nullopt).size() > *maxLines_; }

QStringList NormalText::visibleLines(int width, int height) const {
  QStringList result;
  for (const Line& line : layoutLines(width, fittingLines(style_, height, maxLines_))) result << line.text;
  return result;
}

QStringList NormalText::visibleLines() const { return visibleLines(width(), height()); }

QSize NormalText::sizeHint() const {
  const QString shown = text();
  if (hint_ && hint_->first == shown) return hint_->second;
  const QFontMetricsF metrics(style_.font);
  qreal widest = 0;
  for (const QString& part : withLineSeparators(shown).split(QChar::LineSeparator)) {
    widest = std::max(widest, metrics.horizontalAdvance(part));
  }
  const int lines = std::max(1, lineCount(widest + 1));
  const QSize size(int(std::ceil(widest)) + 1, int(std::ceil(lines * style_.lineHeight())));
  hint_.emplace(shown, size);
  return size;
}

QSize NormalText::minimumSizeHint() const {
  const QFontMetricsF metrics(style_.font);
  return QSize(int(std::ceil(metrics.horizontalAdvance(kEllipsis))) + 1, int(std::ceil(style_.lineHeight())));
}

int NormalText::heightForWidth(int width) const {
  return int(std::ceil(std::max(1, lineCount(width)) * style_.lineHeight()));
}

void NormalText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A colour of its own wins over whatever a style sheet put into the palette.
  const QColor colour =
      style_.color && isEnabled()
          ? *style_.color
          : palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText);
  const QRectF area = contentsRect();
  const int height = int(area.height());
  paintTextLines(painter, layoutLines(int(area.width()), fittingLines(style_, height, maxLines_)), style_, area,
                 centred_, colour);
}

}  // namespace tarnovella
