/*
 * Starts the edit, then awaits the task its pending handle returns, so the caller gets the
 * finished receipt.
 */
#include "tools/host/apply.h"

#include "edit/engine.h"

namespace rk::tools {

Task<Json> ctxApplyOp(const ClientToolContext& ctx, std::string label, edit::Mutate mutate) {
  project::MutationOptions options{ctx.origin, ctx.signal};
  auto pending = edit::applyOp(ctx.store, label, std::move(mutate), std::move(options));
  auto result = pending.wait();
  co_return co_await std::move(result);
}

}  // namespace rk::tools
