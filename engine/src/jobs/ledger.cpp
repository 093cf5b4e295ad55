#include "jobs/ledger.h"

#include <algorithm>
#include <map>

#include "jobs/pending.h"
#include "project/runtime.h"
#include "project/types.h"
#include "store/paths.h"

namespace rk::jobs {

namespace {

std::string& sessionSlot() {
  static std::string session = project::newSessionId();
  return session;
}

std::map<std::string, project::Future<std::shared_ptr<JobLedger>>>& ledgers() {
  static std::map<std::string, project::Future<std::shared_ptr<JobLedger>>> map;
  return map;
}

std::int64_t nowMs() {
  auto* clock = project::projectRuntime().clock;
  return clock ? clock->nowMs() : 0;
}

using project::onFiles;

bool terminal(const std::string& status) {
  return status != "running";
}

std::string ledgerPath(const ProjectStoreAccess& store) {
  return joinPath({store.projectDir(), std::string(INTERNAL_DIR), "jobs.json"});
}

// The ledger's shape: a record whose jobs, when present, are a list. A row this version cannot
// write back as it is (not a record, no text id, a member of the wrong type, a key it does not
// know) is lost at the next write, so the file's bytes are kept aside first.
DocumentFit ledgerShape(Json& doc) {
  if (!doc.is_object()) return DocumentFit::Unusable;
  auto it = doc.find("jobs");
  if (it == doc.end()) return DocumentFit::Whole;
  if (!it->is_array()) return DocumentFit::Unusable;
  for (const auto& row : *it) {
    const auto record = JobRecord::fromJson(row);
    if (!record || record->toJson() != row) return DocumentFit::Repaired;
  }
  return DocumentFit::Whole;
}

}  // namespace

const std::string& appSession() {
  return sessionSlot();
}
void resetAppSessionForTests() {
  sessionSlot() = project::newSessionId();
}
std::string newJobId() {
  return project::newSessionId();
}

Json JobRecord::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["kind"] = kind;
  j["tool"] = tool;
  j["label"] = label;
  j["status"] = status;
  if (mediaRefs) j["media_refs"] = *mediaRefs;
  if (error) j["error"] = *error;
  j["started_at"] = startedAt;
  if (endedAt) j["ended_at"] = *endedAt;
  j["session"] = session;
  return j;
}

std::optional<JobRecord> JobRecord::fromJson(const Json& j) {
  if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) return std::nullopt;
  JobRecord r;
  r.id = textOf(j, "id");
  r.kind = textOf(j, "kind");
  r.tool = textOf(j, "tool");
  r.label = textOf(j, "label");
  r.status = textOf(j, "status");
  if (auto it = j.find("media_refs"); it != j.end() && it->is_array()) {
    std::vector<std::string> refs;
    for (const auto& ref : *it) {
      if (ref.is_string()) refs.push_back(ref.get<std::string>());
    }
    r.mediaRefs = std::move(refs);
  }
  if (auto it = j.find("error"); it != j.end() && it->is_string()) r.error = it->get<std::string>();
  // Whole numbers only: a fraction or 1e300 has no exact millisecond, and converting the latter
  // would overflow.
  if (auto it = j.find("started_at"); it != j.end() && it->is_number_integer())
    r.startedAt = it->get<std::int64_t>();
  if (auto it = j.find("ended_at"); it != j.end() && it->is_number_integer())
    r.endedAt = it->get<std::int64_t>();
  r.session = textOf(j, "session");
  return r;
}

std::vector<JobRecord> pruneRecords(std::vector<JobRecord> records) {
  std::vector<JobRecord> running, done;
  for (auto& r : records) (terminal(r.status) ? done : running).push_back(std::move(r));
  std::stable_sort(done.begin(), done.end(), [](const JobRecord& a, const JobRecord& b) {
    return a.endedAt.value_or(a.startedAt) > b.endedAt.value_or(b.startedAt);
  });
  if (done.size() > KEEP_TERMINAL) done.resize(KEEP_TERMINAL);
  for (auto& r : done) running.push_back(std::move(r));
  return running;
}

JobLedger::JobLedger(ProjectStoreAccess store, std::vector<JobRecord> records)
    : store_(std::move(store)), path_(ledgerPath(store_)), records_(std::move(records)) {}

Task<std::shared_ptr<JobLedger>> JobLedger::open(ProjectStoreAccess store) {
  const std::string path = ledgerPath(store);
  auto read = onFiles([store, path] {
    try {
      return store.readJson(path, Json::object(), ledgerShape);
    } catch (...) {
      return Json(Json::object());
    }
  });
  const Json doc = co_await std::move(read);
  std::vector<JobRecord> records;
  if (auto it = doc.find("jobs"); doc.is_object() && it != doc.end() && it->is_array()) {
    for (const auto& row : *it) {
      if (auto r = JobRecord::fromJson(row)) records.push_back(std::move(*r));
    }
  }
  bool changed = false;
  const std::int64_t now = nowMs();
  for (auto& r : records) {
    if (r.status != "running" || r.session == appSession()) continue;
    r.status = "interrupted";
    r.endedAt = now;
    if (!r.error) r.error = INTERRUPTED_ERROR;
    changed = true;
  }
  auto ledger = std::shared_ptr<JobLedger>(new JobLedger(std::move(store), std::move(records)));
  if (changed) {
    auto w = ledger->write();
    co_await std::move(w);
  }
  co_return ledger;
}

std::optional<JobRecord> JobLedger::find(const std::string& id) const {
  for (const auto& r : records_) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

Task<std::string> JobLedger::begin(JobBegin job) {
  JobRecord r;
  r.id = newJobId();
  r.kind = std::move(job.kind);
  r.tool = std::move(job.tool);
  r.label = std::move(job.label);
  r.status = "running";
  r.mediaRefs = std::move(job.mediaRefs);
  r.startedAt = nowMs();
  r.session = appSession();
  const std::string id = r.id;
  records_.push_back(std::move(r));
  auto w = write();
  co_await std::move(w);
  co_return id;
}

Task<bool> JobLedger::settle(std::string id, JobSettle outcome) {
  auto it = std::find_if(records_.begin(), records_.end(),
                         [&](const JobRecord& r) { return r.id == id; });
  if (it == records_.end() || terminal(it->status)) co_return false;
  it->status = outcome.status;
  it->endedAt = nowMs();
  if (outcome.error) it->error = std::move(outcome.error);
  if (outcome.mediaRefs) it->mediaRefs = std::move(outcome.mediaRefs);
  auto w = write();
  co_await std::move(w);
  co_return true;
}

Task<void> JobLedger::write() {
  // Writes run one after another; each writes the records as they are when its turn comes, so the
  // last write always carries every change made before it.
  project::Promise<project::Unit> mine;
  project::Future<project::Unit> previous = tail_;
  tail_ = mine.future();
  if (previous.valid()) {
    auto wait = previous.wait();
    co_await std::move(wait);
  }
  records_ = pruneRecords(std::move(records_));
  Json jobs = Json::array();
  for (const auto& r : records_) jobs.push_back(r.toJson());
  Json doc = Json::object();
  doc["version"] = 1;
  doc["jobs"] = std::move(jobs);
  // No session guard: a job that settles after its project closed must still be recorded.
  auto put = onFiles([store = store_, path = path_, text = doc.dump(2)] {
    try {
      store.writeProjectText(path, text);
    } catch (...) {
      // A failed write is swallowed; the next one proceeds.
    }
  });
  co_await std::move(put);
  mine.resolve(project::Unit{});
}

Task<std::shared_ptr<JobLedger>> openProjectJobs(ProjectStoreAccess store) {
  // One per folder while it holds one project: a project made later where one was deleted (or
  // left by a Save As) starts from its own file, not from the records this process kept.
  const std::string key = folderKey(store.projectDir()) + "\n" +
                          std::to_string(projectDirIncarnation(store.projectDir()));
  auto& map = ledgers();
  if (auto it = map.find(key); it != map.end()) {
    auto f = it->second;
    auto wait = f.wait();
    co_return co_await std::move(wait);
  }
  project::Promise<std::shared_ptr<JobLedger>> promise;
  map[key] = promise.future();
  std::shared_ptr<JobLedger> ledger;
  try {
    auto opening = JobLedger::open(store);
    ledger = co_await std::move(opening);
  } catch (...) {
    ledgers().erase(key);
    promise.reject(std::current_exception());
    throw;
  }
  promise.resolve(ledger);
  try {
    if (pendingMedia().reconcile) {
      auto reconcile = pendingMedia().reconcile(store);
      co_await std::move(reconcile);
    }
  } catch (...) {
    // Placeholders that stay "generating" are finished at a later opening.
  }
  co_return ledger;
}

Task<void> releaseJobsOfCopy(ProjectStoreAccess copy) {
  try {
    auto opening = openProjectJobs(copy);
    auto ledger = co_await std::move(opening);
    std::vector<JobRecord> running;
    for (const auto& r : ledger->records()) {
      if (r.status == "running" && r.session == appSession()) running.push_back(r);
    }
    for (const auto& r : running) {
      if (r.mediaRefs && pendingMedia().fail) {
        for (const auto& ref : *r.mediaRefs) {
          try {
            auto fail = pendingMedia().fail(copy, ref, COPIED_JOB_ERROR);
            co_await std::move(fail);
          } catch (...) {
          }
        }
      }
      auto settle = ledger->settle(r.id, {"failed", std::string(COPIED_JOB_ERROR), std::nullopt});
      co_await std::move(settle);
    }
  } catch (...) {
    // The copy is made; what it says of jobs it never ran is a record.
  }
}

void forgetProjectJobsForTests() {
  ledgers().clear();
}

}  // namespace rk::jobs
