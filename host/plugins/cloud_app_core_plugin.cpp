/*
 * Answers the application's set-up requests for the cloud backend and streams the condition of its
 * services. initializeCore lists the apps known so far; initializeApp checks the options, records
 * the app, then chooses the backend and opens its stores, replying with an error at the first step
 * that fails. The app list and the backend are shared by the whole process, while the channels are
 * set up for each registrar.
 */
#include "cloud_app_core_plugin.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "cloud_backend.h"
#include "cloud_codec.h"
#include "tarnovella/engine/channels.h"

namespace tarnovella::cloud_plugins {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::Reply;

// The apps initialised in this process, by name, with their options.
struct Apps {
  std::mutex mutex;
  bool coreInitialized = false;
  // Kept whole, so that a repeated initializeApp can be compared with the first one.
  std::map<std::string, EncodableMap> options;
};

// Built on first use and kept until the program ends, so apps recorded under one engine are still
// listed for a later one.
Apps& apps() {
  static Apps a;
  return a;
}

EncodableValue appValue(const std::string& name, const EncodableMap& options) {
  return EncodableMap{{"name", name}, {"options", options}};
}

void handleInitializeCore(const EncodableList&, Reply reply) {
  EncodableList list;
  {
    std::lock_guard lock(apps().mutex);
    apps().coreInitialized = true;
    for (const auto& [name, options] : apps().options) list.push_back(appValue(name, options));
  }
  // Sent after the lock is released, so that the reply never runs with the list locked.
  reply.success(EncodableValue(std::move(list)));
}

void handleInitializeApp(const EncodableList& args, Reply reply) {
  auto name = textArgument(args, 0, "initializeApp");
  const EncodableMap* options = args.size() == 2 ? args[1].getIf<EncodableMap>() : nullptr;
  if (!name || !options || name->empty())
    return (void)reply.error("invalid-argument", "Malformed request: initializeApp expects [name, options]");
  // Options that name no usable backend are refused before anything is recorded or opened.
  auto choice = BackendChoice::fromOptions(*options);
  if (!choice) return (void)reply.error(choice.error().code, choice.error().message);
  {
    std::lock_guard lock(apps().mutex);
    auto it = apps().options.find(*name);
    // Repeating a name with equal options is allowed and goes on to the backend again; only
    // different options under a known name are refused.
    if (it != apps().options.end() && !(it->second == *options))
      return (void)reply.error("duplicate-app",
                               "A cloud app named \"" + *name + "\" already exists with other options");
    apps().options.insert_or_assign(*name, *options);
  }
  // The backend opens here, so that a data folder or a service it cannot use is reported at start.
  if (auto chosen = CloudBackend::instance().choose(std::move(*choice)); !chosen)
    return (void)reply.error(chosen.error().code, chosen.error().message);
  // Opened only once the choice was accepted, because the stores belong to the chosen backend.
  if (auto opened = CloudBackend::instance().openStores(); !opened)
    return (void)reply.error(opened.error().code, opened.error().message);
  reply.success(appValue(*name, *options));
}

EncodableValue conditionValue(const cloud::ServiceCondition& c) {
  return EncodableMap{
      {"service", c.service},   {"answering", c.answering},     {"failedTries", static_cast<int64_t>(c.failedTries)},
      {"outageMs", c.outageMs}, {"nextTryInMs", c.nextTryInMs}, {"budgetMs", c.budgetMs},
      {"error", c.error}};
}

// The stream of the services' conditions: the current ones at the listen, then every change.
void openHealthChannel(const engine::Messenger& messenger, const engine::StandardCodec& codec) {
  // Holds the id of the current health subscription, empty while nobody listens. Both handlers
  // share it, as they run after this function has returned.
  auto listening = std::make_shared<std::optional<int>>();
  engine::EventChannel channel(messenger, "tarnovella/cloud_core/health", codec);
  channel.setStreamHandler(
      [listening](const EncodableValue&, engine::EventSink sink) {
        auto& backend = CloudBackend::instance();
        // A second listen without a cancel replaces the earlier subscription, so changes are not
        // sent twice.
        if (*listening) backend.unlistenHealth(**listening);
        *listening =
            backend.listenHealth([sink](const cloud::ServiceCondition& c) { sink.success(conditionValue(c)); });
        // Read after subscribing, so that a change in between is not missed, though it may arrive
        // twice. Only services that do not answer are sent: with one of three down, the listener
        // gets one event at once, and with none down it gets nothing until a change.
        for (const auto& c : backend.conditions())
          if (!c.answering) sink.success(conditionValue(c));
      },
      [listening](const EncodableValue&) {
        if (*listening) CloudBackend::instance().unlistenHealth(**listening);
        listening->reset();
      });
}

}  // namespace
}  // namespace tarnovella::cloud_plugins

void CloudAppCorePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  using namespace tarnovella::cloud_plugins;
  // Without a registrar there is no messenger to set handlers on, so nothing is registered.
  if (!registrar) return;
  engine::Messenger messenger(TvPluginRegistrarGetMessenger(registrar));
  const auto codec = cloudCodec();
  engine::RequestChannel(messenger, "tarnovella/cloud_core/initializeCore", codec).setHandler(handleInitializeCore);
  engine::RequestChannel(messenger, "tarnovella/cloud_core/initializeApp", codec).setHandler(handleInitializeApp);
  openHealthChannel(messenger, codec);
  // The stores close with the engine, in order, while the event loop still runs.
  TvPluginRegistrarSetDestructionHandler(
      registrar, [](void*) { CloudBackend::instance().closeStores(); }, nullptr);
}
