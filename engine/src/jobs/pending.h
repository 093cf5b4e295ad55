// The library's placeholder rows for media that is still being generated: published at submit,
// landed or failed when the paid call ends, and completed at a later opening when the bytes
// reached the disk while the project was closed. The import family keeps these rows; the job
// runtime sits beneath the tool families, so the program hands it the family's functions once at
// start-up (the tool layer's assembly does).
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "lib/fs_like.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "media/formats.h"
#include "project/types.h"
#include "store/store.h"

namespace rk::jobs {

struct PendingMedia {
  // A fresh media id for a placeholder.
  std::function<std::string()> newId;
  // Publishes a "generating" row (store, id, file name, kind, duration, source, origin).
  std::function<Task<void>(ProjectStoreAccess, std::string, std::string, media::MediaKind,
                           std::optional<double>, Json, std::optional<project::MutationOrigin>)>
      publish;
  // Lands the bytes on the row and marks it ready (store, id, bytes, facts of the provider).
  std::function<Task<void>(ProjectStoreAccess, std::string, Bytes, Json)> land;
  // Marks the row failed (store, id, error).
  std::function<Task<void>(ProjectStoreAccess, std::string, std::string)> fail;
  // Completes rows whose bytes are on disk.
  std::function<Task<void>(ProjectStoreAccess)> reconcile;
};

void setPendingMedia(PendingMedia functions);
// The functions installed; each is empty until then (a generation then refuses to start, and an
// opening reconciles nothing).
const PendingMedia& pendingMedia();

}  // namespace rk::jobs
