#pragma once

#include <QString>

#include <functional>

namespace tarnovella {

// Where state holders' toasts go. The root screen installs the toast overlay's display; tests install a
// recorder. With nothing installed a toast is written to the developer log only.
class ToastSink {
 public:
  using Handler = std::function<void(const QString& text)>;

  // Replaces the handler (an empty handler removes it). Gives the previous one back.
  static Handler install(Handler handler);
  static void show(const QString& text);
};

}  // namespace tarnovella
