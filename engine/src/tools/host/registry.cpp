/*
 * Keeps tool handlers in a list searched by name and puts every call through the same steps before
 * and after its handler. add() and keepUnclamped() fill two separate lists, and run() joins them
 * by tool name at call time, so the two may be called in either order. Within run() the order
 * matters: later steps read the arguments as earlier ones left them, and the handler sees only the
 * final result.
 */
#include "tools/host/registry.h"

#include "contract/catalog.h"
#include "contract/clamp.h"
#include "contract/params.h"

namespace rk::tools {

namespace {

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The handler's failure as text: the exception's message, else a plain word.
std::string failureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ClientToolRegistry::ClientToolRegistry(const contract::ToolContract& contract)
    : contract_(contract) {}

ClientToolRegistry& ClientToolRegistry::add(std::string name, ToolHandler handler) {
  // A replaced handler keeps its entry's place, so names() still lists the tool where it was first
  // registered.
  for (auto& [n, h] : entries_) {
    if (n == name) {
      h = std::move(handler);
      return *this;
    }
  }
  entries_.emplace_back(std::move(name), std::move(handler));
  return *this;
}

ClientToolRegistry& ClientToolRegistry::keepUnclamped(std::string name,
                                                      std::vector<std::string> params) {
  // Entries for one tool are not merged; run() walks the whole list and honours each of them.
  unclamped_.emplace_back(std::move(name), std::move(params));
  return *this;
}

const ToolHandler* ClientToolRegistry::find(std::string_view name) const {
  for (const auto& [n, h] : entries_) {
    // Points into entries_, so an add() that grows the vector invalidates it.
    if (n == name) return &h;
  }
  return nullptr;
}

bool ClientToolRegistry::has(std::string_view name) const {
  return find(name) != nullptr;
}

std::vector<std::string> ClientToolRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [n, h] : entries_) out.push_back(n);
  return out;
}

Task<Json> ClientToolRegistry::run(std::string name, Json rawArgs, ToolContextPtr ctx) const {
  const ToolHandler* found = find(name);
  // Thrown outside the try below, so it leaves as an exception and not as a refusal.
  if (!found) throw NoClientToolError(name);
  // Copied: a later registration must not swap the handler out from under a running call.
  ToolHandler handler = *found;

  if (!rawArgs.is_object()) co_return refusal(name + ": arguments must be an object.");
  Json args = contract::dropStrictNulls(contract_, name, std::move(rawArgs));
  const auto unknown = contract::unknownParams(contract_, name, args);
  if (!unknown.empty()) {
    const auto allowed = contract::toolParams(contract_, name);
    co_return refusal(name + ": unknown param(s) " + joinNames(unknown) + ". Allowed: " +
                      (allowed.empty() ? std::string("(none)") : joinNames(allowed)) + ".");
  }
  // Set aside before clamping and written back after it: with "fps" kept, a given 500 reaches the
  // handler as 500 whatever clampArgs made of it. A kept parameter that is absent or not a number
  // is skipped here.
  std::vector<std::pair<std::string, Json>> kept;
  for (const auto& [tool, params] : unclamped_) {
    if (tool != name) continue;
    for (const auto& p : params)
      if (auto it = args.find(p); it != args.end() && it->is_number()) kept.emplace_back(p, *it);
  }
  args = contract::clampArgs(contract_, name, std::move(args));
  for (auto& [p, v] : kept) args[p] = std::move(v);

  std::exception_ptr failure;
  try {
    // Called inside the try, so a handler that throws before returning its task is caught like one
    // that throws while awaited.
    auto task = handler(std::move(args), std::move(ctx));
    co_return co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return refusal(name + ": " + failureText(failure));
}

}  // namespace rk::tools
