// The application library's entry: the engine calls it on the GUI thread once the host has registered its
// plug-ins.
#include <dlfcn.h>

#include <QFileInfo>
#include <QWidget>

#include "frame/app_main.h"
#include "tv_app.h"

namespace {

// The folder app.so was loaded from: the program's "data" folder.
QString libraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return {};
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void tarnovella_app_main(const TvAppContext* context) {
  tarnovella::AppStartOptions options;
  if (context) {
    options.rootView = static_cast<QWidget*>(context->root_view);
    options.messenger = tarnovella::engine::Messenger(context->messenger);
    // An engine whose context ends before the hold on the first frame has none.
    if (context->struct_size >= sizeof(TvAppContext) && context->defer_first_frame && context->allow_first_frame) {
      void* engine = context->engine;
      options.deferFirstFrame = [defer = context->defer_first_frame, engine] { defer(engine); };
      options.allowFirstFrame = [allow = context->allow_first_frame, engine] { allow(engine); };
    }
  }
  options.dataDir = libraryFolder();
  // The command-line arguments are not read. The sequence goes on on the event loop.
  (void)tarnovella::runApplication(std::move(options));
}
