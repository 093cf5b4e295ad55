// The durable record of a project's long jobs (paid generations, exports) in
// `internals/jobs.json`, so that work a crash or a quit cut short is reported at the next launch
// instead of forgotten.
//
//   {"version": 1, "jobs": [ running records in their order..., then at most 50 terminal records,
//                            newest first by ended_at (else started_at) ]}
//
// One ledger per project folder for the life of the process: a second instance would race the
// first, and a project reopened in the same launch sees the same records (its live jobs are not
// interrupted). A job that outlives a Save As settles in the ledger of the folder the project moved
// to (jobs/follow.h), whose copied file holds its running record. Everything here runs on the
// editor thread; file work goes to the file worker.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/runtime.h"
#include "project/future.h"
#include "store/store.h"

namespace rk::jobs {

inline constexpr std::size_t KEEP_TERMINAL = 50;
inline constexpr const char* INTERRUPTED_ERROR =
    "the app closed before this finished; it may still have been charged";
inline constexpr const char* COPIED_JOB_ERROR =
    "this was still running when the project was copied; it finishes in the original project";

// The launch of this process: a running record of any other launch cannot still be alive.
const std::string& appSession();

struct JobRecord {
  std::string id;
  std::string kind;    // "generation" | "export"
  std::string tool;    // the contract tool that started it, e.g. "generate_video"
  std::string label;   // short summary for the completion note, e.g. "a 5s video"
  std::string status;  // "running" | "done" | "failed" | "interrupted"
  std::optional<std::vector<std::string>> mediaRefs;
  std::optional<std::string> error;
  std::int64_t startedAt = 0;  // ms since the epoch
  std::optional<std::int64_t> endedAt;
  std::string session;

  Json toJson() const;
  static std::optional<JobRecord> fromJson(const Json& j);
};

struct JobBegin {
  std::string kind;
  std::string tool;
  std::string label;
  std::optional<std::vector<std::string>> mediaRefs;
};

struct JobSettle {
  std::string status;  // "done" | "failed"
  std::optional<std::string> error;
  std::optional<std::vector<std::string>> mediaRefs;
};

// Running records first, then the KEEP_TERMINAL newest terminal ones.
std::vector<JobRecord> pruneRecords(std::vector<JobRecord> records);

class JobLedger {
 public:
  // Reads the file (missing: empty; not JSON, or not of the ledger's shape: moved aside, empty;
  // rows it cannot write back as they are: a copy of the bytes kept aside) and marks every running
  // record of another launch "interrupted", writing the file when anything changed. Prefer
  // openProjectJobs, which keeps one ledger per folder.
  static Task<std::shared_ptr<JobLedger>> open(ProjectStoreAccess store);

  // Appends a running record and answers its id once the file is written (a write that fails is
  // swallowed: the ledger is a record, not a gate).
  Task<std::string> begin(JobBegin job);
  // Settles a running record; false (and nothing written) for an unknown id or a record already
  // terminal, so a late completion never reopens a job closed by reconciliation.
  Task<bool> settle(std::string id, JobSettle outcome);

  // The records as held (the file's content after the last write).
  const std::vector<JobRecord>& records() const { return records_; }
  std::optional<JobRecord> find(const std::string& id) const;
  const std::string& path() const { return path_; }

 private:
  JobLedger(ProjectStoreAccess store, std::vector<JobRecord> records);
  // Queues a write of the current records behind the previous one and waits for it.
  Task<void> write();

  ProjectStoreAccess store_;
  std::string path_;
  std::vector<JobRecord> records_;
  project::Future<project::Unit> tail_;
};

// The project's ledger, one per folder for the process's life (a folder whose project was deleted
// or saved elsewhere gets a fresh one for whatever is made there next). The first call opens it
// and then finishes placeholder media whose bytes reached the disk while the project was closed
// (failures ignored). Later calls, concurrent ones included, share that ledger.
Task<std::shared_ptr<JobLedger>> openProjectJobs(ProjectStoreAccess store);

// A Duplicate copies the source's ledger and catalog as they are, with the jobs still running for
// the source and their "generating" rows; those jobs land in the source, never in the copy. In the
// copy, each running record of this launch is settled "failed" with COPIED_JOB_ERROR and its rows
// still generating are marked failed with it (rows whose bytes the copy already holds are finished
// by the opening, records of earlier launches are interrupted by it). Failures are ignored.
Task<void> releaseJobsOfCopy(ProjectStoreAccess copy);

// Forgets every ledger of this process (tests that simulate a new launch use it together with
// resetAppSessionForTests).
void forgetProjectJobsForTests();
void resetAppSessionForTests();

// A fresh job id: a random UUID.
std::string newJobId();

}  // namespace rk::jobs
