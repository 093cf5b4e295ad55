// The live tool catalog: pulled from the cloud service at run time, kept in memory, and used at the
// one shared tool boundary to check, strip and clamp arguments. Lives on the editor thread.
//
// State: "idle" -> "loading" -> "ready", or "loading" -> "error". A failed load stays shared (every
// loadContract() awaits the same failure) until ensureContract() has awaited it and let it go, so a
// service that is down costs one request per ensureContract(), not one per caller.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/abort_signal.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace rk::contract {

enum class ContractStatus { Idle, Loading, Ready, Error };
std::string_view toString(ContractStatus status);

struct ToolMeta {
  std::string name;
  bool expensive = false;
  std::string description;
};

struct ContractHealth {
  ContractStatus status = ContractStatus::Idle;
  std::optional<std::string> error;
  bool mismatch = false;
};

class ToolContract {
 public:
  // Fetches the served catalog ({version, count, tools}); wired to the cloud client's contract
  // call.
  using Fetch = std::function<Task<Json>()>;
  using Log = std::function<void(const std::string&)>;

  // executor: the editor thread's. log: warnings; stderr when not given.
  ToolContract(asio::any_io_executor executor, Fetch fetch, Log log = {});
  ~ToolContract();
  ToolContract(const ToolContract&) = delete;
  ToolContract& operator=(const ToolContract&) = delete;

  // Starts the one catalog fetch at once when none is shared and returns an awaitable of its
  // outcome; a failed shared load keeps failing until ensureContract() lets it go. Start-up calls
  // this without awaiting it.
  Task<> loadContract();
  // Awaits the shared load; on failure forgets it so the next call fetches again. Never throws.
  // When `signal` fires first (a user's Stop), it returns at once and the shared load goes on for
  // whoever else waits: a round never outlives its Stop because the catalog is slow.
  Task<> ensureContract(AbortSignal* signal = nullptr);

  // Installs a fetched catalog ({version, tools}); replaces the whole previous one.
  void setContract(const Json& catalog);

  // Adds a listener called after every install and every failed load; returns its remover.
  std::function<void()> subscribeContract(std::function<void()> listener);

  const std::string& contractVersion() const { return version_; }
  ContractStatus contractStatus() const { return status_; }
  const std::optional<std::string>& contractError() const { return error_; }
  bool contractVersionMismatch() const { return mismatch_; }
  ContractHealth contractHealth() const { return {status_, error_, mismatch_}; }

  const std::vector<ToolMeta>& allTools() const { return tools_; }
  const ToolMeta* toolByName(std::string_view name) const;
  // The tool's served parameter schema, or null when the catalog does not list it or it has none.
  const Json* paramSchema(std::string_view name) const;
  // Nothing when the loaded catalog does not list the tool (or has not loaded); otherwise the
  // property names of its schema (empty without schema or properties).
  std::optional<std::vector<std::string>> liveParamNames(std::string_view name) const;
  std::optional<std::vector<std::string>> liveRequiredParams(std::string_view name) const;

 private:
  struct SharedLoad;
  std::shared_ptr<SharedLoad> startLoad();
  Task<> runFetch(std::shared_ptr<SharedLoad> load);
  // Answers false when `signal` fired before the load settled; rethrows the load's failure.
  static Task<bool> awaitLoad(std::shared_ptr<SharedLoad> load, AbortSignal* signal);
  void notify();

  asio::any_io_executor executor_;
  Fetch fetch_;
  Log log_;
  std::string version_;
  std::vector<ToolMeta> tools_;
  std::map<std::string, std::size_t, std::less<>> byName_;
  std::map<std::string, Json, std::less<>> schemas_;
  ContractStatus status_ = ContractStatus::Idle;
  std::optional<std::string> error_;
  bool mismatch_ = false;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t nextListener_ = 1;
  std::shared_ptr<SharedLoad> shared_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rk::contract
