#include "core/utils/natural_order.h"

namespace tarnovella {
namespace {

// <0, 0 or >0 as the digit runs compare by value: leading zeros aside, the longer run is the larger number.
int compareNumbers(QStringView a, QStringView b) {
  while (a.size() > 1 && a.front() == u'0') a = a.mid(1);
  while (b.size() > 1 && b.front() == u'0') b = b.mid(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

qsizetype digitRunEnd(QStringView text, qsizetype from) {
  while (from < text.size() && text[from].isDigit()) ++from;
  return from;
}

}  // namespace

bool naturalLess(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      const qsizetype endA = digitRunEnd(a, i);
      const qsizetype endB = digitRunEnd(b, j);
      if (const int order = compareNumbers(QStringView(a).mid(i, endA - i), QStringView(b).mid(j, endB - j)))
        return order < 0;
      i = endA;
      j = endB;
      continue;
    }
    const QChar x = a[i].toCaseFolded();
    const QChar y = b[j].toCaseFolded();
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;
}

}  // namespace tarnovella
