// Times move_clips on a 2,000-clip, 8-track timeline through the whole road a tool call takes:
// the tool host, the mutation gate of the open document, the edit session (copy, canonicalise,
// validate, delta, undo entry) and the scheduling of the autosave (the write itself runs later,
// off the clock). Printed as a ratio to one deep copy of the same document, measured in this run.
#include <chrono>
#include <cstdio>
#include <vector>

#include "contract/catalog.h"
#include "edit/engine.h"
#include "harness.h"
#include "project/clock.h"
#include "project/document.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "store/fake_fs.h"
#include "timeline/document_json.h"
#include "tools/host/host.h"
#include "tools/timeline/timeline_tools.h"

using namespace rk;
using Clock = std::chrono::steady_clock;

int main() {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  project::FakeClock fakeClock;
  project::ProjectRuntime rt;
  rt.editor = io.get_executor();
  rt.files = project::FileWorker(nullptr);  // file work inline: no thread hop in the figure
  rt.clock = &fakeClock;
  rt.report = [](const std::string&, const std::string&) {};
  project::installProjectRuntime(std::move(rt));
  auto settle = [&io] {
    while (io.poll() > 0) {
    }
  };

  auto fs = std::make_shared<FakeFs>();
  const std::string dir = "/bench/project";
  fs->putDir(dir + "/internals");
  const timeline::Timeline base = bench::benchTimeline();
  fs->putFile(dir + "/internals/timeline.json", timeline::writeTimelineText(base));

  project::ProjectChildren children;
  children.open = [](project::ChildContext) -> Task<project::OpenOutcome> {
    co_return project::OpenOutcome::Loaded;
  };
  children.dispose = [](project::ChildContext) -> Task<void> { co_return; };
  project::ProjectDocumentOpts opts;
  opts.rearmTimelineSave = [fs, dir](project::ProjectDocument& d) {
    edit::rearmTimelinePersist(ProjectStoreAccess(dir, fs), d.shared_from_this());
  };
  auto doc = project::ProjectDocument::create("project", dir, children, opts);
  auto opened = doc->open();
  settle();
  project::setOpenDocumentResolver(
      [doc](const project::ProjectId& id) { return doc->id() == id ? doc : nullptr; });

  contract::ToolContract contract{io.get_executor(),
                                  []() -> Task<Json> { co_return Json::object(); },
                                  [](const std::string&) {}};
  auto registry = std::make_shared<tools::ClientToolRegistry>(contract);
  tools::registerTimelineTools(*registry);
  auto host = tools::ToolHost::create(
      doc->id(), registry,
      [fs, dir](project::ProjectId id) -> Task<std::shared_ptr<tools::ClientToolContext>> {
        co_return std::make_shared<tools::ClientToolContext>(id, ProjectStoreAccess(dir, fs));
      });
  settle();

  // Times the call up to its receipt; the autosave it scheduled runs after, off the clock.
  auto call = [&](Json args, double* micros = nullptr) {
    auto start = Clock::now();
    auto f = project::spawnFuture(io.get_executor(), host->run("move_clips", std::move(args)));
    while (!f.ready() && io.run_one() > 0) {
    }
    if (micros) *micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    settle();
    return f.get();
  };
  // Warm the session: the first edit loads the document into memory.
  call(Json{{"moves", {{{"clip_id", "c1_10"}, {"timeline_in", 401}}}}});

  const double copy = bench::copyMicros(base);
  std::vector<double> edits;
  for (int r = 0; r < bench::kRuns; ++r) {
    // Back and forth, so every run moves the clip by the same distance.
    const int to = r % 2 == 0 ? 4001 : 4000;
    double micros = 0;
    const Json receipt =
        call(Json{{"moves", {{{"clip_id", "c0_100"}, {"timeline_in", to}}}}}, &micros);
    edits.push_back(micros);
    if (receipt.value("ok", false) != true) {
      std::fprintf(stderr, "move_clips failed: %s\n", receipt.dump().c_str());
      return 1;
    }
  }
  bench::printBaseline(copy);
  bench::printRatio("move_clips via tool host", bench::median(edits), copy);
  project::setOpenDocumentResolver({});
  return 0;
}
