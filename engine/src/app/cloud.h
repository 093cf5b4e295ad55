// The cloud side of the engine, assembled once at start-up: where the access secret rests, the
// service address in force, the signed-in session, the credit mirror, the one service client and
// the live tool contract. Start-up owns it and hands a reference to every area that needs the
// catalog or the service (the tool host, the MCP bridge, the assistant):
//
//   cloud.contract.allTools() / paramSchema(name) / contractStatus() / ensureContract(signal)
//   cloud.client.instructions() / inferRoundStreaming(...) / callAiProxy(...)
//
// Everything here lives on the editor thread, except apiBase.apiBase(), which any thread may read.
// The contract's health reaches the page as the event `contract_status`
// ({status, error, mismatch, version}), at every change and at every attach. A change of
// `tavro.api_base` goes through apiBase.setApiBase on the editor thread and drops the access
// secret when the server in force changes, so a token is never sent to another server.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "api/client.h"
#include "api/config.h"
#include "api/secret_store.h"
#include "contract/catalog.h"
#include "lib/json.h"

namespace rk {
class Engine;
class Preferences;
}  // namespace rk

namespace rk::app {

struct CloudOptions {
  // Where the access secret rests between runs (tests keep to a file in a folder of their own).
  api::SecretStore::Options secrets;
  // Shortens the client's waits in tests; the defaults are the shipped ones.
  std::function<void(api::ApiClientOptions&)> adjustClient;
};

class CloudServices {
 public:
  CloudServices(Engine& engine, Preferences& preferences, CloudOptions options = {});
  ~CloudServices();
  CloudServices(const CloudServices&) = delete;
  CloudServices& operator=(const CloudServices&) = delete;

  api::SecretStore secrets;
  api::ApiBaseSetting apiBase;
  api::AuthSession auth;
  api::UsageMirror usage;
  api::ApiClient client;
  contract::ToolContract contract;

  // {status, error, mismatch, version}: the payload of `contract_status`.
  Json contractStatusJson() const;

 private:
  friend std::unique_ptr<CloudServices> assembleCloudServices(Engine&, Preferences&, CloudOptions);
  Preferences* preferences_;
  bool assembled_ = false;
  std::vector<std::function<void()>> unsubscribe_;
};

// Builds the cloud services, publishes `contract_status` (changes and attach), makes
// `tavro.api_base` go through setApiBase on the editor thread, points platform().apiBaseUrl() at
// the address in force and starts the catalog load on the editor thread without waiting for it
// (its failure only shows in the status). Call before Engine::start().
std::unique_ptr<CloudServices> assembleCloudServices(Engine& engine, Preferences& preferences,
                                                     CloudOptions options = {});

}  // namespace rk::app
