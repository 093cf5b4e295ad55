/*
 * Connects the page's chat, sign-in and usage commands to one ChatStore per project and to the
 * shared cloud services. registerAssistant fills a process-wide area first, because the command
 * handlers and event hooks read the engine, the cloud and the stores from there. A chat command
 * finds or creates its project's store and forwards to it; changes travel back as engine events.
 * The returned extension ties the chat to the project's life: opening starts a load, closing ends
 * the turn and saves, and disposing removes the store.
 */
#include "chat/commands.h"

#include <iostream>
#include <map>
#include <memory>

#include "agent/path_scrub.h"
#include "api/errors.h"
#include "app/cloud.h"
#include "app/route.h"
#include "chat/store.h"
#include "media/hash_copy.h"
#include "project/runtime.h"
#include "tools/host/editor_context.h"
#include "tools/host/host.h"

namespace rk::chat {

namespace {

// Engine and cloud are borrowed pointers, null until registerAssistant sets them, and both must
// outlive every handler. The status starts as "checking" and becomes "unlocked", "locked" or
// "offline" through setStatus. A store stays in the map, keyed by project id, until its project is
// disposed.
struct AssistantArea {
  Engine* engine = nullptr;
  app::CloudServices* cloud = nullptr;
  std::string status = "checking";
  std::map<std::string, ChatStorePtr> stores;
};

// A function-local static, built on first use, so handlers can reach the shared state without
// capturing it.
AssistantArea& area() {
  static AssistantArea a;
  return a;
}

// An empty id is refused here, before storeFor could create a store under an empty key.
std::string projectOf(const Json& args) {
  const std::string id = textOf(args, "projectId");
  if (id.empty()) throw TavroError("chat_args", "Which project? The request named none.", true);
  return id;
}

// Creates the store on first request and returns the same one afterwards. Creation reads nothing
// from disk: a new store reports loaded false until load() has run.
ChatStorePtr storeFor(const std::string& projectId) {
  auto& a = area();
  if (auto it = a.stores.find(projectId); it != a.stores.end()) return it->second;
  ChatEnv env;
  env.client = &a.cloud->client;
  env.emit = [](const std::string& name, const Json& payload) {
    area().engine->events().emit(name, payload);
  };
  // Compares with the route at the moment of the call. A store saves in the background, reads the
  // timeline and allows undo only while this holds, so a route that names no project stops all
  // three.
  env.shows = [](const std::string& id) {
    return app::routeProjectId(area().engine->route()) == id;
  };
  env.openHost = [](const std::string& id) { return tools::openToolHost(id); };
  // Only looks a host up and never opens one. ChatStore::current compares the answer with its own
  // host to notice that the host was replaced.
  env.heldHost = [](const std::string& id) -> tools::ToolHostPtr {
    auto cache = tools::toolHostCache();
    return cache ? cache->find(id) : nullptr;
  };
  env.report = [](const std::string& scope, const std::string& message) {
    std::cerr << "reelkite: error report [" << scope << "]: " << message << std::endl;
  };
  auto store = ChatStore::create(projectId, std::move(env));
  a.stores[projectId] = store;
  return store;
}

// Who error reports name: the first 8 bytes of the access secret's SHA-256 as 16 hex digits, so
// the page can attribute reports without the secret ever reaching it.
Json reportUserId(const std::optional<std::string>& secret) {
  // No secret, or an empty one, gives JSON null rather than the digest of an empty string.
  if (!secret || secret->empty()) return nullptr;
  return media::sha256Hex(*secret).substr(0, 16);
}

// Both the reply of the auth commands and the payload of auth_status, so the two keep the same
// shape.
Json authState() {
  auto& a = area();
  return {{"status", a.status},
          {"apiBase", a.cloud->apiBase.apiBase()},
          {"defaultApiBase", api::defaultApiBase()},
          {"overridden", a.cloud->apiBase.isApiBaseOverridden()},
          {"userId", reportUserId(a.cloud->auth.getAccessSecret())}};
}

Json usageJson() {
  const auto& u = area().cloud->usage.getUsage();
  return {{"metered", u.metered},
          {"used", u.used},
          {"limit", u.limit},
          {"remaining", u.remaining},
          {"over", u.over}};
}

// The status is stored before the event goes out because authState reads it back from the area.
// The event is sent even when the status did not change.
void setStatus(const std::string& status) {
  auto& a = area();
  a.status = status;
  a.engine->events().emit("auth_status", authState());
}

// Turns the service's answer into a status: true unlocks and refreshes the usage, false locks and
// clears it. An exception means no answer was obtained, so the status becomes "offline" and the
// usage is not cleared.
Task<Json> verify() {
  auto& a = area();
  try {
    auto task = a.cloud->client.verifyAccess();
    const bool ok = co_await std::move(task);
    setStatus(ok ? "unlocked" : "locked");
    if (ok) {
      auto refresh = a.cloud->client.refreshUsage();
      co_await std::move(refresh);
    } else {
      a.cloud->usage.clearUsage();
    }
  } catch (const std::exception&) {
    setStatus("offline");
  }
  co_return authState();
}

Json ok() {
  return Json{{"ok", true}};
}

void registerChatCommands(Engine& engine) {
  // Loads only when needed, since ChatStore::load ends the running turn and empties the state
  // before it reads. A second request during a load starts another one, and the load generation
  // makes the older give up.
  engine.addCommand("chat_load", [](ipc::Call call) -> Task<Json> {
    auto store = storeFor(projectOf(call.args));
    if (!store->loaded()) {
      auto load = store->load();
      co_await std::move(load);
    }
    co_return store->stateJson();
  });
  // Does not load: for a project not yet read, the reply is an empty chat with loaded false.
  engine.addCommand("chat_state", [](ipc::Call call) -> Task<Json> {
    co_return storeFor(projectOf(call.args))->stateJson();
  });
  // Replies as soon as the turn is started, not when it ends. accepted is false when the store is
  // streaming, closing or not loaded, or when the text is blank. Turns woken by finished jobs go
  // through resumeForJobs and do not pass the sign-in check here.
  engine.addCommand("chat_send", [](ipc::Call call) -> Task<Json> {
    auto store = storeFor(projectOf(call.args));
    if (area().status != "unlocked") {
      throw TavroError("signed_out", "Sign in to use the assistant.", true);
    }
    // The page names the references it shows with the message, so the message carries exactly
    // those whatever was staged or unstaged meanwhile.
    std::optional<Json> mentions;
    // An empty array still counts as given and sends no references. Only a missing or non-array
    // value stays unset, and then send takes everything staged.
    if (const Json shown = call.args.value("mentions", Json()); shown.is_array()) mentions = shown;
    const bool accepted =
        store->send(textOf(call.args, "text"), call.args.value("attachments", Json::array()),
                    call.args.value("system", false), mentions);
    co_return Json{{"accepted", accepted}};
  });
  // Without a callId the store decides the first waiting call. The reply is ok even when nothing
  // was waiting.
  engine.addCommand("chat_approve", [](ipc::Call call) -> Task<Json> {
    const std::string id = textOf(call.args, "callId");
    storeFor(projectOf(call.args))->approve(id.empty() ? std::nullopt : std::optional(id));
    co_return ok();
  });
  engine.addCommand("chat_deny", [](ipc::Call call) -> Task<Json> {
    const std::string id = textOf(call.args, "callId");
    const std::string reason = textOf(call.args, "reason");
    // deny takes the reason first and the call id second, the reverse of what approve might
    // suggest; both are optional strings, so a swap would still compile.
    storeFor(projectOf(call.args))
        ->deny(reason.empty() ? std::nullopt : std::optional(reason),
               id.empty() ? std::nullopt : std::optional(id));
    co_return ok();
  });
  engine.addCommand("chat_stop", [](ipc::Call call) -> Task<Json> {
    storeFor(projectOf(call.args))->stop();
    co_return ok();
  });
  // ok only says that the request arrived. With no paused turn the store ignores it.
  engine.addCommand("chat_continue", [](ipc::Call call) -> Task<Json> {
    storeFor(projectOf(call.args))->continueRun();
    co_return ok();
  });
  // ok is false when the store refuses, for example while a turn streams, or when the timeline
  // could not be replaced.
  engine.addCommand("chat_undo", [](ipc::Call call) -> Task<Json> {
    auto task = storeFor(projectOf(call.args))->undo();
    const bool done = co_await std::move(task);
    co_return Json{{"ok", done}};
  });
  engine.addCommand("chat_redo", [](ipc::Call call) -> Task<Json> {
    auto task = storeFor(projectOf(call.args))->redo();
    const bool done = co_await std::move(task);
    co_return Json{{"ok", done}};
  });
  engine.addCommand("chat_restore", [](ipc::Call call) -> Task<Json> {
    auto task = storeFor(projectOf(call.args))->restoreTo(textOf(call.args, "turnId"));
    co_return co_await std::move(task);
  });
  // The whole argument object is passed on; setControls picks out model, effort and mode and
  // ignores the rest.
  engine.addCommand("chat_set_controls", [](ipc::Call call) -> Task<Json> {
    auto store = storeFor(projectOf(call.args));
    store->setControls(call.args);
    co_return store->stateJson();
  });
  engine.addCommand("chat_mention_add", [](ipc::Call call) -> Task<Json> {
    storeFor(projectOf(call.args))->addMention(call.args.value("mention", Json()));
    co_return ok();
  });
  // The key must have the form mentionKey builds, such as "clip:" followed by the clip id.
  engine.addCommand("chat_mention_remove", [](ipc::Call call) -> Task<Json> {
    storeFor(projectOf(call.args))->removeMention(textOf(call.args, "key"));
    co_return ok();
  });
  engine.addCommand("chat_mentions_clear", [](ipc::Call call) -> Task<Json> {
    storeFor(projectOf(call.args))->clearMentions();
    co_return ok();
  });
  // What the editor last reported (playhead, selected range and gap) for the mention picker.
  engine.addCommand("chat_editor_context", [](ipc::Call) -> Task<Json> {
    co_return tools::getEditorContextSnapshot().toJson();
  });
  // The page's error reports leave the machine too: their texts are scrubbed by the same rule as
  // everything else that does.
  engine.addCommand("scrub_texts", [](ipc::Call call) -> Task<Json> {
    Json texts = Json::array();
    // Each given entry yields exactly one result, with an empty string for a non-string, so the
    // page can match results to its texts by position.
    const Json& given = memberOf(call.args, "texts");
    if (given.is_array())
      for (const Json& t : given)
        texts.push_back(t.is_string() ? agent::scrubMachineText(t.get_ref<const std::string&>())
                                      : "");
    co_return Json{{"texts", texts}};
  });
  engine.addCommand("chat_feedback", [](ipc::Call call) -> Task<Json> {
    auto store = storeFor(projectOf(call.args));
    auto task = store->sendFeedback(textOf(call.args, "kind"), textOf(call.args, "note"),
                                    textOf(call.args, "requestId"));
    const bool stored = co_await std::move(task);
    co_return Json{{"ok", stored}};
  });
}

void registerAuthCommands(Engine& engine, app::CloudServices& cloud) {
  engine.addCommand("auth_state", [](ipc::Call) -> Task<Json> { co_return authState(); });
  engine.addCommand("auth_verify", [](ipc::Call) -> Task<Json> {
    auto task = verify();
    co_return co_await std::move(task);
  });
  // On success the status changes before the usage is fetched, so the page unlocks without waiting
  // for the credit readout. A refusal returns the service's error and leaves the status as it was.
  engine.addCommand("auth_login", [](ipc::Call call) -> Task<Json> {
    auto& a = area();
    auto task = a.cloud->client.login(textOf(call.args, "username"), textOf(call.args, "password"));
    const api::AuthResult result = co_await std::move(task);
    if (result.ok) {
      setStatus("unlocked");
      auto refresh = a.cloud->client.refreshUsage();
      co_await std::move(refresh);
      co_return Json{{"ok", true}};
    }
    co_return Json{{"ok", false}, {"error", result.error}};
  });
  // Signing up sets no status here and fetches no usage; only login and verify do that.
  engine.addCommand("auth_signup", [](ipc::Call call) -> Task<Json> {
    auto task =
        area().cloud->client.signup(textOf(call.args, "username"), textOf(call.args, "password"));
    const api::AuthResult result = co_await std::move(task);
    co_return result.ok ? Json{{"ok", true}} : Json{{"ok", false}, {"error", result.error}};
  });
  // A non-string address clears the override. An address that normalizes to the default is cleared
  // too, so that overridden reads false for it. The handler does not verify access against the new
  // server itself.
  engine.addCommand("auth_set_server", [](ipc::Call call) -> Task<Json> {
    auto& a = area();
    const Json address = call.args.value("address", Json());
    std::optional<std::string> value;
    if (address.is_string()) value = address.get<std::string>();
    if (value && api::normalizeApiBase(*value) == api::normalizeApiBase(api::defaultApiBase())) {
      value.reset();
    }
    a.cloud->apiBase.setApiBase(value);
    a.engine->events().emit("auth_status", authState());
    co_return authState();
  });
  engine.addCommand("usage_refresh", [](ipc::Call) -> Task<Json> {
    auto task = area().cloud->client.refreshUsage();
    co_await std::move(task);
    co_return usageJson();
  });

  // A live refusal (a revoked token, another server) locks the AI; the editor is left alone.
  cloud.auth.onAuthFailure([] {
    area().cloud->usage.clearUsage();
    setStatus("locked");
  });
  // The argument is ignored and the usage read again through usageJson, so the event has the same
  // members as the usage_refresh reply.
  cloud.usage.subscribeUsage(
      [](const api::UsageState&) { area().engine->events().emit("usage_state", usageJson()); });
  // A page that attaches gets the complete state of every open chat, because the later chat_update
  // events carry only the last turn.
  engine.addAttachPublisher([] {
    auto& a = area();
    a.engine->events().emit("auth_status", authState());
    a.engine->events().emit("usage_state", usageJson());
    for (const auto& [id, store] : a.stores)
      a.engine->events().emit("chat_state", store->stateJson());
  });
}

}  // namespace

// The area is filled before anything is registered, since handlers dereference both pointers
// without a check. Meant to run once: each call would add another set of subscriptions.
projects::ChildrenExtension registerAssistant(Engine& engine, app::CloudServices& cloud) {
  area().engine = &engine;
  area().cloud = &cloud;
  registerChatCommands(engine);
  registerAuthCommands(engine, cloud);
  // Tells whether a change made by the assistant still belongs to its running execution. A project
  // without a store answers false.
  projects::setChatOriginTest(
      [](const project::ProjectId& id, const project::MutationOrigin& origin) {
        auto& stores = area().stores;
        auto it = stores.find(id);
        return it != stores.end() && it->second->executionCurrent(origin);
      });
  // A conversation that loaded with its document before the editor showed the project starts
  // taking its job completions once the route shows it.
  engine.events().subscribe([&engine](const std::string& name, const Json& payload) {
    if (name != "route_changed") return;
    const auto id = app::routeProjectId(payload.value("route", std::string()));
    if (!id) return;
    // The store is looked up inside the posted handler, not before, because the project may be
    // disposed between the event and the handler. attachJobs can be called repeatedly.
    postToEditor(engine.editor(), [id = *id] {
      auto it = area().stores.find(id);
      if (it != area().stores.end() && it->second->loaded()) it->second->attachJobs();
    });
  });
  // The first verification is queued, so registration returns without waiting for the network and
  // the status stays "checking" until it finishes.
  postToEditor(engine.editor(), [executor = engine.editor().executor()] {
    asio::co_spawn(
        executor,
        []() -> Task<void> {
          auto t = verify();
          co_await std::move(t);
        },
        asio::detached);
  });
  return [](project::ProjectChildren& children) {
    // The conversation opens with its project, whether or not a page shows the Assistant pane (or
    // any page at all), so job completions wake it and staged references reach it.
    auto open = children.open;
    // The wrapped open runs first and its outcome is passed on unchanged. The conversation loads
    // detached, so a slow transcript does not delay the project.
    children.open = [open](project::ChildContext ctx) -> Task<project::OpenOutcome> {
      auto task = open(ctx);
      const project::OpenOutcome outcome = co_await std::move(task);
      if (outcome == project::OpenOutcome::Loaded) {
        auto store = storeFor(ctx.id);
        // A store that is loaded and still bound to the live host is kept; loading it again would
        // end its turn.
        if (!store->current()) {
          asio::co_spawn(project::projectRuntime().editor, store->load(), asio::detached);
        }
      }
      co_return outcome;
    };
    // The close's save: the turn ends like a Stop, then the final snapshot goes to disk.
    children.saveTranscript = [](project::ChildContext ctx) -> Task<bool> {
      auto it = area().stores.find(ctx.id);
      // No store means no conversation was touched, so there is nothing to save and the close may
      // go on.
      if (it == area().stores.end()) co_return true;
      auto store = it->second;
      // The order matters: quiesce refuses new work and ends the turn, whenQuiescent waits for
      // timeline replacements already under way, and only then is the snapshot written.
      store->quiesce();
      auto quiet = store->whenQuiescent();
      co_await std::move(quiet);
      auto save = store->saveNow();
      const bool durable = co_await std::move(save);
      // A failed save leaves the project open: its chat takes messages again.
      if (!durable) store->resume();
      co_return durable;
    };
    auto dispose = children.dispose;
    // The captured dispose is read after a suspension, so this function object must stay alive
    // until the coroutine ends.
    children.dispose = [dispose](project::ChildContext ctx) -> Task<void> {
      if (auto it = area().stores.find(ctx.id); it != area().stores.end()) {
        auto store = it->second;
        // Taken out of the map before the flush suspends, so a command arriving meanwhile cannot
        // get the deactivated store. The local pointer keeps it alive until the end of this block.
        area().stores.erase(it);
        store->deactivate();
        // deactivate has emptied the store, but a queued save works from the snapshot it was
        // given, so the flush still writes the full conversation.
        auto flush = flushPendingSession(ctx.document->projectDir());
        co_await std::move(flush);
      }
      if (dispose) {
        auto task = dispose(ctx);
        co_await std::move(task);
      }
    };
  };
}

}  // namespace rk::chat
