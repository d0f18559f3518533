/*
 * Gives a widget's class name, or "null" when none is left.
 */
#include "features/authentication/presentation/bloc/authentication_event.h"

QString tvToText(const QPointer<QWidget>& context) {
  return context ? QString::fromLatin1(context->metaObject()->className()) : QStringLiteral("null");
}
