/*
 * Registers the project commands on the engine and builds the state they share: one area holding
 * the options, the store and the route. A handler checks its arguments first, then hands the work
 * to the store, the route or the bundle packer, and its result is the reply. The store is given a
 * callback that emits projects_changed, so list changes can reach the page apart from any reply.
 * Most handlers hold the area strongly, which keeps it alive as long as they are registered.
 */
#include "projects/commands.h"

#include "app/route.h"
#include "bundle/bundle.h"
#include "ipc/call_args.h"
#include "project/notice.h"
#include "store/data_root.h"
#include "store/paths.h"

namespace rk::projects {

namespace {

using ipc::ArgumentError;
using ipc::flagArg;
using ipc::optionalNumber;
using ipc::optionalText;
using ipc::textArg;

Json reportJson(const bundle::PackResult& r) {
  return Json{{"path", r.path},
              {"name", r.name},
              {"clips", r.report.clips},
              {"collected", r.report.collected},
              {"missing", r.report.missing},
              {"bytes", r.report.bytes}};
}

}  // namespace

// Builds a fresh registry on each call from the current options. The two paths fall back
// separately, so a custom projects root can go with the default registry file.
ProjectRegistry ProjectsArea::registry() const {
  return ProjectRegistry(options.projectsRoot.empty() ? projectsRoot() : options.projectsRoot,
                         options.registryPath.empty() ? registryPath() : options.registryPath,
                         options.fs);
}

std::shared_ptr<ProjectsArea> registerProjectCommands(Engine& engine, ProjectsOptions options) {
  auto area = std::make_shared<ProjectsArea>();
  area->options = std::move(options);
  // The area owns the store that receives the callback below; a strong pointer captured there
  // could close a cycle and keep both alive for good.
  std::weak_ptr<ProjectsArea> weak = area;
  Engine* eng = &engine;
  area->store = std::make_shared<ProjectsStore>(
      [weak] { return weak.lock()->registry(); },
      [eng] { return app::routeProjectId(eng->route()); },
      [eng](const Json& state) { eng->events().emit("projects_changed", state); });
  // Built after the store, which it shares, and from area->options, because the options parameter
  // has already been moved from.
  area->route = std::make_unique<ProjectRoute>(engine, area->store, area->options.documents,
                                               area->options.fs);

  // In these coroutine handlers the call is copied into the coroutine's frame, but the captured
  // area stays in the lambda. The lambda must therefore outlive a running call, since area is read
  // again after a co_await.
  engine.addCommand("projects_list", [area](ipc::Call) -> Task<Json> {
    co_await area->store->refresh();
    co_return area->store->state();
  });
  engine.addCommand("project_create", [area](ipc::Call call) -> Task<Json> {
    const std::string name = optionalText(call, "name").value_or("");
    const std::string aspect = optionalText(call, "aspect").value_or("9:16");
    const double rate = optionalNumber(call, "rate").value_or(30);
    // Written as a negated range so that NaN is refused too: 0 fails, 240 passes, and a missing
    // rate has already become 30.
    if (!(rate > 0 && rate <= 240))
      throw ArgumentError("rate", call.name, "expected 0 < rate <= 240");
    co_return co_await area->store->create(name, aspect, rate, optionalText(call, "folder"));
  });
  engine.addCommand("project_rename", [area](ipc::Call call) -> Task<Json> {
    co_await area->store->rename(textArg(call, "id"), trim(textArg(call, "name")));
    co_return nullptr;
  });
  engine.addCommand("project_duplicate", [area](ipc::Call call) -> Task<Json> {
    co_return co_await area->store->duplicate(textArg(call, "id"), optionalText(call, "name"));
  });
  engine.addCommand("project_save_as", [area](ipc::Call call) -> Task<Json> {
    co_return co_await area->route->saveAs(textArg(call, "id"), textArg(call, "folder"));
  });
  engine.addCommand("project_delete", [area](ipc::Call call) -> Task<Json> {
    const std::string id = textArg(call, "id");
    // The row's recorded path, when the page sends it: the delete acts on that entry only.
    const auto path = optionalText(call, "path");
    if (flagArg(call, "permanent")) co_return co_await area->store->removePermanently(id, path);
    co_return co_await area->store->remove(id, path);
  });
  engine.addCommand("project_pack_bundle", [area](ipc::Call call) -> Task<Json> {
    const std::string id = textArg(call, "id");
    const auto path = optionalText(call, "path");
    // Checked before the folder lookup, so a relative path fails before any packing starts.
    // Without a path the bundle goes to the downloads folder.
    if (path && !isAbsolutePath(*path)) {
      throw ArgumentError("path", call.name, "expected an absolute path");
    }
    // The temporary registry lives until the end of this full expression, and so through the wait.
    const std::string dir = co_await area->registry().dirFor(id);
    ProjectStoreAccess store(dir, area->options.fs);
    bundle::PackResult result;
    if (path) {
      result = co_await bundle::packProject(store, normalizeSlashes(*path));
    } else {
      result = co_await bundle::packProjectToDownloads(store);
    }
    co_return reportJson(result);
  });
  // The answers to a failed close (project_close_failed).
  engine.addCommand("project_close_retry", [area](ipc::Call call) -> Task<Json> {
    co_return co_await area->route->retryClose(textArg(call, "projectId"));
  });
  engine.addCommand("project_close_discard", [area](ipc::Call call) -> Task<Json> {
    co_return co_await area->route->discardClose(textArg(call, "projectId"));
  });
  engine.addCommand("project_close_cancel", [area](ipc::Call call) -> Task<Json> {
    co_return co_await area->route->cancelClose(textArg(call, "projectId"));
  });
  engine.addCommand("project_update_settings", [area](ipc::Call call) -> Task<Json> {
    const std::string id = textArg(call, "projectId");
    const auto it = call.args.find("patch");
    if (it == call.args.end() || !it->is_object()) {
      throw ArgumentError("patch", call.name, "expected an object");
    }
    // One slot per key, in the order updateSettings takes them. A missing or null key leaves its
    // slot empty: {"width": 1080, "fps": null} passes 1080 and two empty values. The whole patch
    // is checked before the update, so a bad fps also keeps a good width from being applied.
    std::optional<double> values[3];
    const char* keys[3] = {"width", "height", "fps"};
    for (int i = 0; i < 3; ++i) {
      const auto v = it->find(keys[i]);
      if (v == it->end() || v->is_null()) continue;
      // The type test comes first, because get<double> on a string would throw the JSON library's
      // own error instead of one naming the key.
      if (!v->is_number() || !(v->get<double>() > 0)) {
        throw ArgumentError(std::string("patch.") + keys[i], call.name,
                            "expected a positive number");
      }
      values[i] = v->get<double>();
    }
    co_return co_await area->store->updateSettings(id, values[0], values[1], values[2]);
  });
  // Needs no area: the notices are reached through a global accessor.
  engine.addCommand("project_notices_clear", [](ipc::Call call) -> Task<Json> {
    project::projectNotices().clear(textArg(call, "projectId"));
    co_return nullptr;
  });
  engine.addCommand("route_set", [area](ipc::Call call) -> Task<Json> {
    const auto it = call.args.find("route");
    // A missing or non-text route fails as a RouteError, not an ArgumentError; any text goes to
    // the route unchecked.
    if (it == call.args.end() || !it->is_string()) {
      throw RouteError("The route must be / or /p/ followed by a project id.");
    }
    co_return co_await area->route->set(it->get<std::string>());
  });
  return area;
}

}  // namespace rk::projects
