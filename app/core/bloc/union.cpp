/*
 * Holds the non-template helpers behind the text forms of unions: case names, the password test
 * for field names, and the texts of doubles and type names.
 */
#include "core/bloc/union.h"

#include "core/async/wait.h"
#include "core/bloc/bloc.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>

namespace tarnovella {

namespace unions {

QString lowerFirst(std::string_view typeName) {
  QString name = QString::fromUtf8(typeName.data(), qsizetype(typeName.size()));
  if (!name.isEmpty()) {
    name[0] = name[0].toLower();
  }
  return name;
}

// Matches anywhere in the name, so "oldPasswordHash" counts as well.
bool isPasswordName(std::string_view fieldName) {
  return QString::fromUtf8(fieldName.data(), qsizetype(fieldName.size()))
      .contains(QStringLiteral("password"), Qt::CaseInsensitive);
}

}  // namespace unions

namespace text_detail {

QString doubleText(double v) {
  if (std::isnan(v)) {
    return QStringLiteral("NaN");
  }
  if (std::isinf(v)) {
    return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  }
  const double a = std::fabs(v);
  // Plain notation covers zero and sizes from 1e-6 up to, but not including, 1e21; 1e21 itself
  // keeps its exponent and gets no ".0".
  const bool plain = a == 0.0 || (a >= 1e-6 && a < 1e21);
  QString s = QString::number(v, plain ? 'f' : 'g', QLocale::FloatingPointShortest);
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) {
    s += QStringLiteral(".0");  // a double reads as one: 1.0, not 1
  }
  return s;
}

QString demangledTypeName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  QString out = QString::fromUtf8(status == 0 && name ? name : type.name());
  // The demangler allocates the buffer with malloc; the QString already holds its own copy.
  std::free(name);
  return out;
}

}  // namespace text_detail

QString blocErrorText(const std::exception_ptr& error) { return errorText(error); }

}  // namespace tarnovella
