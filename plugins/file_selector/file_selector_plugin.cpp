#include "file_selector_plugin.h"

#include <tarnovella/engine/channels.h>

#include <array>
#include <string>

void FileSelectorPluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  if (!registrar) return;
  const engine::Messenger messenger(TvPluginRegistrarGetMessenger(registrar));
  // Refused with a clear error rather than left silent, so a caller learns at once that it cannot work.
  static constexpr std::array operations{"openFile", "openFiles", "getSavePath", "getDirectoryPath",
                                         "getDirectoryPaths"};
  for (const char* operation : operations) {
    const engine::RequestChannel channel(messenger, std::string("tarnovella/file_selector/") + operation);
    channel.setHandler([](const engine::EncodableList&, engine::Reply reply) {
      reply.error("unimplemented", "File selection is not available through this plug-in.");
    });
  }
}
