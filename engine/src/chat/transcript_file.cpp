#include "chat/transcript_file.h"

#include <map>
#include <memory>

#include "lib/json_file.h"
#include "project/coordinator.h"
#include "project/future.h"
#include "project/runtime.h"
#include "store/session.h"

namespace rk::chat {

namespace {

const char* kSessionFile = "internals/transcript.json";
const char* kOlderFile = "internals/chat/transcript.json";

std::string queueKey(std::string dir) {
  for (auto& c : dir) {
    if (c == '\\') c = '/';
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

struct Queue {
  std::optional<std::pair<ProjectStoreAccess, ClientSession>> waiting;
  bool running = false;
  bool lastDurable = true;
  std::vector<project::Promise<project::Unit>> flushers;
};

std::map<std::string, Queue>& queues() {
  static std::map<std::string, Queue> q;
  return q;
}

// Parameters by value: the coroutine frame outlives the caller's lambda.
Task<bool> writeOnWorker(ProjectStoreAccess store, ClientSession session) {
  auto write = [store, session] { return persistSession(store, session); };
  auto task = project::projectRuntime().files.run(std::move(write));
  co_return co_await std::move(task);
}

Task<void> drain(std::string key) {
  auto& q = queues()[key];
  q.running = true;
  while (q.waiting) {
    const ProjectStoreAccess store = q.waiting->first;
    const ClientSession session = q.waiting->second;
    q.waiting.reset();
    bool durable = false;
    try {
      std::function<Task<bool>()> op = [store, session] { return writeOnWorker(store, session); };
      auto locked = project::withProjectLock<bool>(store.projectDir(), op);
      auto wait = locked.wait();
      durable = co_await std::move(wait);
    } catch (...) {
      durable = false;
    }
    queues()[key].lastDurable = durable;
  }
  auto& done = queues()[key];
  done.running = false;
  auto flushers = std::move(done.flushers);
  done.flushers.clear();
  for (auto& f : flushers) f.resolve(project::Unit{});
}

void enqueue(const ProjectStoreAccess& store, ClientSession session) {
  const std::string key = queueKey(store.projectDir());
  auto& q = queues()[key];
  q.waiting.emplace(store, std::move(session));
  if (!q.running) {
    q.running = true;
    asio::co_spawn(project::projectRuntime().editor, drain(key), asio::detached);
  }
}

}  // namespace

Json sessionFileJson(const ClientSession& s) {
  Json doc = {{"version", 1}};
  if (s.transcriptId) doc["id"] = *s.transcriptId;
  doc["requests"] = s.requests.is_array() ? s.requests : Json::array();
  doc["provider_snapshot"] = s.providerSnapshot;
  doc["session"] = s.session;
  return doc;
}

namespace {

// A session file that cannot serve is moved out of the way before anything is written, so the
// next save cannot overwrite bytes that were never read. Its checkpoints may be all that names
// some media, so this session's close-time sweep removes nothing, as for any unreadable file.
void keepAside(const ProjectStoreAccess& store, const std::string& path) {
  noteUnreadableProjectFile(store.projectDir(), currentProjectSession(store.projectDir()));
  const std::string aside = corruptAsidePath(path);
  try {
    store.rename(path, aside);
    return;
  } catch (const std::exception&) {
  }
  try {
    store.copyFile(path, aside);
  } catch (const std::exception&) {
  }
}

const Json& objectOrNull(const Json& value) {
  static const Json null;
  return value.is_object() ? value : null;
}

// True when the member is absent or one of the given kinds.
bool absentOr(const Json& obj, const char* key, std::initializer_list<Json::value_t> kinds) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  for (auto kind : kinds) {
    if (it->type() == kind) return true;
  }
  return false;
}

constexpr auto kText = Json::value_t::string;
constexpr auto kNull = Json::value_t::null;
constexpr auto kList = Json::value_t::array;
constexpr auto kRecord = Json::value_t::object;
constexpr auto kFlag = Json::value_t::boolean;

// Whether every member the chat reads back has the type it is read as. A member of the wrong type
// reads as its default and would be written back as that default at the next save.
bool requestFits(const Json& r) {
  if (!r.is_object() || !absentOr(r, "id", {kText}) || !absentOr(r, "undone", {kFlag}) ||
      !absentOr(r, "message", {kRecord}) || !absentOr(r, "response", {kList}) ||
      !absentOr(r, "checkpoint", {kRecord})) {
    return false;
  }
  if (const Json& message = memberOf(r, "message"); message.is_object()) {
    if (!absentOr(message, "text", {kText}) || !absentOr(message, "attachments", {kList})) {
      return false;
    }
    if (const Json& atts = memberOf(message, "attachments"); atts.is_array()) {
      for (const auto& a : atts) {
        if (!a.is_object() || !absentOr(a, "path", {kText}) ||
            !absentOr(a, "kind", {kText, kNull}) || !absentOr(a, "caption", {kText, kNull})) {
          return false;
        }
      }
    }
  }
  if (const Json& parts = memberOf(r, "response"); parts.is_array()) {
    for (const auto& p : parts) {
      if (!p.is_object() || textOf(p, "kind").empty()) return false;
    }
  }
  if (const Json& cp = memberOf(r, "checkpoint"); cp.is_object()) {
    if (!absentOr(cp, "timeline", {kRecord, kNull}) ||
        !absentOr(cp, "timeline_after", {kRecord, kNull})) {
      return false;
    }
  }
  return true;
}

// The session file's shape: without a request list there is nothing to show or keep; members of
// the wrong type are read as their defaults, once their bytes are kept.
DocumentFit sessionShape(Json& doc) {
  if (!memberOf(doc, "requests").is_array()) return DocumentFit::Unusable;
  bool whole = absentOr(doc, "id", {kText}) &&
               absentOr(doc, "provider_snapshot", {kRecord, kNull}) &&
               absentOr(doc, "session", {kRecord, kNull});
  for (const auto& r : doc["requests"]) whole = whole && requestFits(r);
  return whole ? DocumentFit::Whole : DocumentFit::Repaired;
}

}  // namespace

ClientSession loadSession(const ProjectStoreAccess& store) {
  for (const char* rel : {kSessionFile, kOlderFile}) {
    const std::string path = store.projectDir() + "/" + rel;
    // The older file is never written, so only the session file needs keeping aside.
    const bool written = rel == std::string(kSessionFile);
    if (!store.exists(path)) continue;
    Json doc;
    try {
      // Keeps a session file that does not parse or fit aside itself.
      doc = written ? store.readJson(path, Json(), sessionShape) : store.readJson(path, Json());
    } catch (const FsError&) {
      if (written) keepAside(store, path);
      continue;
    }
    if (!memberOf(doc, "requests").is_array()) continue;
    ClientSession s;
    s.requests = doc["requests"];
    s.providerSnapshot = objectOrNull(memberOf(doc, "provider_snapshot"));
    if (const std::string id = textOf(doc, "id"); !id.empty()) s.transcriptId = id;
    s.session = objectOrNull(memberOf(doc, "session"));
    return s;
  }
  return {};
}

bool persistSession(const ProjectStoreAccess& store, const ClientSession& session) {
  return store.writeProjectText(store.projectDir() + "/" + kSessionFile,
                                dumpText(sessionFileJson(session), 2), store.sessionGuard());
}

void persistSessionSoon(const ProjectStoreAccess& store, ClientSession session) {
  enqueue(store, std::move(session));
}

Task<void> flushPendingSession(const std::string& projectDir) {
  const std::string key = queueKey(projectDir);
  auto it = queues().find(key);
  if (it == queues().end() || (!it->second.running && !it->second.waiting)) co_return;
  project::Promise<project::Unit> p;
  it->second.flushers.push_back(p);
  const auto flushed = p.future();
  auto wait = flushed.wait();
  co_await std::move(wait);
}

Task<bool> persistSessionNow(const ProjectStoreAccess& store, ClientSession session) {
  const std::string key = queueKey(store.projectDir());
  queues()[key].lastDurable = true;
  enqueue(store, std::move(session));
  auto flush = flushPendingSession(store.projectDir());
  co_await std::move(flush);
  co_return queues()[key].lastDurable;
}

}  // namespace rk::chat
