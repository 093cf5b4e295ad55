/*
 * Fills a jobs::PendingMedia with closures that forward to the import family, so the job runtime
 * can create, finish, fail and reconcile placeholder rows through that one struct.
 */
#include "tools/index/pending_media.h"

#include "tools/import/register.h"

namespace rk::tools {

jobs::PendingMedia libraryPendingMedia() {
  jobs::PendingMedia p;
  p.newId = [] { return import::newPendingMediaId(); };
  p.publish = [](ProjectStoreAccess store, std::string id, std::string name, media::MediaKind kind,
                 std::optional<double> durationS, Json source,
                 std::optional<project::MutationOrigin> origin) -> Task<void> {
    auto publish =
        import::registerPendingClip(std::move(store), std::move(id), std::move(name), kind,
                                    durationS, std::move(source), {std::move(origin), nullptr});
    // Anything registerPendingClip yields is dropped here, as publish promises a Task<void>; a
    // failure still reaches whoever awaits it.
    co_await std::move(publish);
  };
  // Not a coroutine itself, unlike publish: it passes its parameters on and returns import's
  // result directly.
  p.land = [](ProjectStoreAccess store, std::string id, Bytes bytes, Json meta) {
    return import::finalizePendingClip(std::move(store), std::move(id), std::move(bytes),
                                       std::move(meta));
  };
  p.fail = [](ProjectStoreAccess store, std::string id, std::string error) {
    return import::failPendingClip(std::move(store), std::move(id), std::move(error));
  };
  p.reconcile = [](ProjectStoreAccess store) -> Task<void> {
    auto reconcile = import::reconcilePendingMedia(std::move(store));
    co_await std::move(reconcile);
  };
  return p;
}

}  // namespace rk::tools
