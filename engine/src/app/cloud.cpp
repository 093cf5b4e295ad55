#include "app/cloud.h"

#include <exception>

#include "app/engine.h"
#include "brand/brand.h"
#include "lib/errors.h"
#include "platform/platform.h"
#include "platform/preferences.h"

namespace rk::app {

namespace {

constexpr const char* kApiBaseKey = "tavro.api_base";

api::ApiClientOptions clientOptions(Engine& engine, CloudServices& cloud,
                                    const CloudOptions& options) {
  api::ApiClientOptions out;
  out.apiBase = [&base = cloud.apiBase] { return base.apiBase(); };
  out.auth = &cloud.auth;
  out.usage = &cloud.usage;
  out.brandName = std::string(BRAND.displayName);
  out.beforeRound = [&contract = cloud.contract](AbortSignal* signal) {
    return contract.ensureContract(signal);
  };
  out.shutdown = &engine.shutdownSignal();
  if (options.adjustClient) options.adjustClient(out);
  return out;
}

}  // namespace

CloudServices::CloudServices(Engine& engine, Preferences& preferences, CloudOptions options)
    : secrets(options.secrets),
      apiBase(preferences.get(kApiBaseKey),
              [&preferences](const std::optional<std::string>& value) {
                if (value) {
                  preferences.set(kApiBaseKey, *value);
                } else {
                  preferences.remove(kApiBaseKey);
                }
              }),
      auth(&secrets),
      client(engine.workers(), clientOptions(engine, *this, options)),
      contract(engine.editor().executor(), [this] { return client.contract(); }),
      preferences_(&preferences) {
  // A token minted by one server means nothing to another, and must never be sent to it.
  unsubscribe_.push_back(
      apiBase.onApiBaseChange([this](const std::string&) { auth.apiBaseChanged(); }));
}

CloudServices::~CloudServices() {
  for (auto& remove : unsubscribe_) remove();
  if (assembled_) {
    preferences_->setOwner(kApiBaseKey, {});
    setApiBaseSource({});
  }
}

Json CloudServices::contractStatusJson() const {
  const auto health = contract.contractHealth();
  return Json{{"status", std::string(contract::toString(health.status))},
              {"error", health.error ? Json(*health.error) : Json(nullptr)},
              {"mismatch", health.mismatch},
              {"version", contract.contractVersion()}};
}

std::unique_ptr<CloudServices> assembleCloudServices(Engine& engine, Preferences& preferences,
                                                     CloudOptions options) {
  auto cloud = std::make_unique<CloudServices>(engine, preferences, std::move(options));
  CloudServices& services = *cloud;

  auto publish = [&engine, &services] {
    engine.events().emit("contract_status", services.contractStatusJson());
  };
  services.contract.subscribeContract(publish);
  engine.addAttachPublisher(publish);

  // The address changes on the editor thread, where every request is made, together with the
  // token it drops.
  preferences.setOwner(
      kApiBaseKey, [&engine, &services](std::optional<std::string> value, ipc::Responder respond) {
        postToEditor(
            engine.editor(), [&services, value = std::move(value), respond = std::move(respond)] {
              try {
                services.apiBase.setApiBase(value);
              } catch (const TavroError& e) {
                respond(ipc::CommandError{e.userMessage(), e.expected()});
                return;
              } catch (const std::exception& e) {
                respond(ipc::CommandError{e.what(), false});
                return;
              }
              respond(services.apiBase.isApiBaseOverridden() ? Json(services.apiBase.apiBase())
                                                             : Json(nullptr));
            });
      });
  setApiBaseSource([&base = services.apiBase] { return base.apiBase(); });
  services.assembled_ = true;

  // Loaded once without waiting; start-up never blocks on the service, and a failure only shows
  // in the status (tools fall back on the snapshot until a later ensureContract loads it).
  postToEditor(engine.editor(), [&services, executor = engine.editor().executor()] {
    auto load = services.contract.loadContract();
    asio::co_spawn(executor, std::move(load), asio::detached);
  });
  return cloud;
}

}  // namespace rk::app
