/*
 * Fetches the tool catalog once for all callers, installs it in memory and answers lookups by tool
 * name. A caller joins the shared load or starts it, then waits on that load's own state rather
 * than on the catalog object. The fetch installs its result or records the failure, tells the
 * listeners, and only then wakes the waiters. A load that succeeded stays shared, so later calls
 * finish without another fetch.
 */
#include "contract/catalog.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <iostream>

#include "contract/snapshot.h"

namespace rk::contract {

std::string_view toString(ContractStatus status) {
  switch (status) {
    case ContractStatus::Idle:
      return "idle";
    case ContractStatus::Loading:
      return "loading";
    case ContractStatus::Ready:
      return "ready";
    case ContractStatus::Error:
      return "error";
  }
  // Reached only by a value outside the enum; the switch has no default.
  return "idle";
}

// One fetch shared by every caller. Each waiter parks on a timer of its own that never expires by
// itself; the fetch cancels them all when it settles, and a waiter's abort signal cancels its own.
struct ToolContract::SharedLoad {
  explicit SharedLoad(asio::any_io_executor ex) : executor(std::move(ex)) {}
  // Kept here because awaitLoad() is static: a waiting coroutine needs only the load, which it
  // co-owns, and not the ToolContract, which may be destroyed meanwhile.
  asio::any_io_executor executor;
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;
  bool done = false;
  std::exception_ptr error;

  void settle() {
    done = true;
    for (auto& weak : waiters) {
      // The waiting coroutine owns its timer, so one that has already finished, for example after
      // an abort, leaves an expired entry that is skipped.
      if (auto timer = weak.lock()) timer->cancel();
    }
    waiters.clear();
  }
};

ToolContract::ToolContract(asio::any_io_executor executor, Fetch fetch, Log log)
    : executor_(std::move(executor)), fetch_(std::move(fetch)), log_(std::move(log)) {
  if (!log_) log_ = [](const std::string& line) { std::cerr << line << "\n"; };
}

ToolContract::~ToolContract() {
  *alive_ = false;
}

std::shared_ptr<ToolContract::SharedLoad> ToolContract::startLoad() {
  // Returns the shared load even when it has settled: a success answers at once, a failure is
  // rethrown to the caller.
  if (shared_) return shared_;
  auto load = std::make_shared<SharedLoad>(executor_);
  shared_ = load;
  status_ = ContractStatus::Loading;
  asio::co_spawn(executor_, runFetch(load), asio::detached);
  return load;
}

Task<> ToolContract::runFetch(std::shared_ptr<SharedLoad> load) {
  // A copy of the shared flag, since the fetch may outlast the object; after the await, members
  // may be touched only while the flag is still true.
  auto alive = alive_;
  Json catalog;
  std::exception_ptr failure;
  try {
    auto task = fetch_();
    catalog = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) {
    // The catalog is gone: release its waiters without touching it (they only resume their own
    // work and must not read a catalog that no longer exists).
    load->settle();
    co_return;
  }
  if (!failure) {
    try {
      setContract(catalog);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Covers both a fetch that threw and an install that threw. The tools of an earlier catalog are
  // left in place; only status and error change.
  if (failure) {
    std::string message = "unknown error";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    status_ = ContractStatus::Error;
    error_ = message;
    log_("[contract] failed to load the tool catalog: " + message +
         ". Arg validation + clamping fall back to a bundled snapshot until it loads.");
    notify();
  }
  // Set before settle() marks the load done, because a resumed waiter tests done first and then
  // reads the error.
  load->error = failure;
  load->settle();
}

Task<bool> ToolContract::awaitLoad(std::shared_ptr<SharedLoad> load, AbortSignal* signal) {
  // A settled load must not be waited on: settle() has already run, so a timer added now would not
  // be cancelled by it.
  if (!load->done && !(signal && signal->aborted())) {
    auto wake =
        std::make_shared<asio::steady_timer>(load->executor, asio::steady_timer::time_point::max());
    load->waiters.push_back(wake);
    // The signal may fire on any thread; the timer is only touched on the editor thread.
    AbortListener listener(signal, [executor = load->executor, weak = std::weak_ptr(wake)] {
      asio::post(executor, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    });
    boost::system::error_code ec;
    // Cancelling is the normal way to wake, so its error code goes into ec instead of being
    // thrown. The code is not read: the load's done flag tells a settled load from an abort.
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Done is tested before anything else, so when the load settles and the signal fires together,
  // the load's outcome wins.
  if (!load->done) co_return false;
  if (load->error) std::rethrow_exception(load->error);
  co_return true;
}

namespace {
// Drops the bool, which only tells an abort apart; loadContract() passes no signal, so a failure
// is all there is to report, and it passes through as an exception.
Task<> settledOnly(Task<bool> wait) {
  co_await std::move(wait);
}
}  // namespace

// Not a coroutine itself: the fetch starts at the call, awaited or not.
Task<> ToolContract::loadContract() {
  return settledOnly(awaitLoad(startLoad(), nullptr));
}

Task<> ToolContract::ensureContract(AbortSignal* signal) {
  auto load = startLoad();
  try {
    auto task = awaitLoad(load, signal);
    co_await std::move(task);
  } catch (...) {
    // Forgets only the load that was awaited. If two callers share failed load A and the first has
    // already started load B, the second must not discard B.
    if (shared_ == load) shared_.reset();
  }
}

void ToolContract::setContract(const Json& catalog) {
  const Json tools = catalog.is_object() && catalog.contains("tools") && catalog["tools"].is_array()
                         ? catalog["tools"]
                         : Json::array();
  std::string version;
  if (catalog.is_object() && catalog.contains("version") && catalog["version"].is_string()) {
    version = catalog["version"].get<std::string>();
  }
  // Everything is built in locals and moved in afterwards, so an exception while reading the tools
  // leaves the previous catalog whole.
  std::vector<ToolMeta> metas;
  std::map<std::string, std::size_t, std::less<>> byName;
  std::map<std::string, Json, std::less<>> schemas;
  for (const auto& t : tools) {
    // Skipped before an index is taken, so a nameless entry leaves no gap in the positions.
    if (!t.is_object() || !t.contains("name") || !t["name"].is_string()) continue;
    ToolMeta meta;
    meta.name = t["name"].get<std::string>();
    meta.expensive =
        t.contains("expensive") && t["expensive"].is_boolean() && t["expensive"].get<bool>();
    if (t.contains("description") && t["description"].is_string()) {
      meta.description = t["description"].get<std::string>();
    }
    if (t.contains("parameters") && t["parameters"].is_object())
      schemas[meta.name] = t["parameters"];
    // The index is taken before the push: the first tool gets 0. A name listed twice keeps both
    // entries in the list, but lookups find the later one.
    byName[meta.name] = metas.size();
    metas.push_back(std::move(meta));
  }
  version_ = std::move(version);
  tools_ = std::move(metas);
  byName_ = std::move(byName);
  schemas_ = std::move(schemas);
  status_ = ContractStatus::Ready;
  error_.reset();
  const std::string& expected = expectedContractVersion();
  // Plain text inequality, judged only when both versions are known: expected "4" and served "5"
  // mismatch, while a catalog without a version does not. The catalog stays installed either way.
  mismatch_ = !expected.empty() && !version_.empty() && expected != version_;
  if (mismatch_) {
    log_("[contract] version mismatch: this app was built against contract v" + expected +
         ", the server serves v" + version_ +
         ". Some tools may be missing or mis-validated \u2014 update the app.");
  }
  // Comes last, so that listeners read the new tools, status and mismatch flag.
  notify();
}

std::function<void()> ToolContract::subscribeContract(std::function<void()> listener) {
  // Ids count up and are not reused, so a remover called twice cannot drop a later listener.
  const auto id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  std::weak_ptr<bool> alive = alive_;
  return [this, id, alive] {
    if (alive.lock()) listeners_.erase(id);
  };
}

void ToolContract::notify() {
  // A listener may unsubscribe itself while being told.
  auto copy = listeners_;
  // Because the copy is walked, a listener removed by an earlier one in this same pass is still
  // called once more.
  for (auto& [id, listener] : copy) listener();
}

const ToolMeta* ToolContract::toolByName(std::string_view name) const {
  auto it = byName_.find(name);
  // The pointer leads into the installed list, so it must not be kept across the next
  // setContract(), which replaces that list.
  return it == byName_.end() ? nullptr : &tools_[it->second];
}

const Json* ToolContract::paramSchema(std::string_view name) const {
  auto it = schemas_.find(name);
  return it == schemas_.end() ? nullptr : &it->second;
}

std::optional<std::vector<std::string>> ToolContract::liveParamNames(std::string_view name) const {
  // Keeps an unknown tool (nothing) apart from a known tool without parameters (an empty list).
  if (!toolByName(name)) return std::nullopt;
  std::vector<std::string> names;
  const Json* schema = paramSchema(name);
  if (schema && schema->contains("properties") && (*schema)["properties"].is_object()) {
    for (const auto& [key, _] : (*schema)["properties"].items()) names.push_back(key);
  }
  return names;
}

std::optional<std::vector<std::string>> ToolContract::liveRequiredParams(
    std::string_view name) const {
  if (!toolByName(name)) return std::nullopt;
  std::vector<std::string> names;
  const Json* schema = paramSchema(name);
  if (schema && schema->contains("required") && (*schema)["required"].is_array()) {
    for (const auto& n : (*schema)["required"]) {
      // Entries that are not text are passed over: ["path", 3] gives just "path".
      if (n.is_string()) names.push_back(n.get<std::string>());
    }
  }
  return names;
}

}  // namespace rk::contract
