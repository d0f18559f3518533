#include "share_plugin.h"

#include <tarnovella/engine/channels.h>

#include <array>
#include <string>

void SharePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  if (!registrar) return;
  const engine::Messenger messenger(TvPluginRegistrarGetMessenger(registrar));
  // Refused with a clear error rather than left silent, so a caller learns at once that it cannot work.
  static constexpr std::array operations{"share", "shareFiles", "shareUri"};
  for (const char* operation : operations) {
    const engine::RequestChannel channel(messenger, std::string("tarnovella/share/") + operation);
    channel.setHandler([](const engine::EncodableList&, engine::Reply reply) {
      reply.error("unimplemented", "Sharing is not available on this platform.");
    });
  }
}
