#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tarnovella {

// Where state holders' toasts go. The root screen installs the toast overlay's display; tests install a
// recorder. With nothing installed a toast is written to the developer log only.
class ToastSink {
 public:
  // `details`: the whole list a toast names only in part ("a.jpg, b.jpg and 40 more"), one entry a line, for
  // the toast's details view; empty for most toasts.
  using Handler = std::function<void(const QString& text, const QStringList& details)>;
  // A handler that takes the text alone.
  using TextHandler = std::function<void(const QString& text)>;

  // Replaces the handler (an empty handler removes it). Gives the previous one back.
  static Handler install(Handler handler);
  static Handler install(TextHandler handler);
  static void show(const QString& text, const QStringList& details = {});
};

}  // namespace tarnovella
