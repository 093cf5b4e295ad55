// Times move_clips on a 2,000-clip, 8-track timeline through the whole road a tool call takes:
// the tool host, the mutation gate of the open document, the edit session (copy, canonicalise,
// validate, delta, undo entry) and the scheduling of the autosave (the write itself runs later,
// off the clock). Printed as a ratio to one deep copy of the same document, measured in this run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "contract/catalog.h"
#include "edit/engine.h"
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

namespace {

constexpr int kTracks = 8;
constexpr int kClipsPerTrack = 250;

timeline::Timeline build() {
  using namespace rk::timeline;
  Timeline t = emptyTimeline();
  for (int k = 0; k < kTracks; ++k) {
    Track track;
    track.id = (k < 6 ? "v" : "a") + std::to_string(k + 1);
    track.kind = k < 6 ? "video" : "audio";
    track.z = k;
    for (int i = 0; i < kClipsPerTrack; ++i) {
      Clip c;
      c.id = "c" + std::to_string(k) + "_" + std::to_string(i);
      c.kind = track.kind;
      c.media_ref = "media_0123456789ab";
      c.timeline_in = i * 40;
      c.timeline_out = i * 40 + 30;
      c.source_in = 10;
      c.source_out = 40;
      c.opacity = Animatable(std::vector<Keyframe>{{0, 0, {}, {}}, {29, 1, "ease-in", {}}});
      c.transform = Transform{Position{0.5, 0.5, {}}, 1.0, {}, {}, {}};
      track.clips.push_back(std::move(c));
    }
    t.tracks.push_back(std::move(track));
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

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
  const timeline::Timeline base = build();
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

  const int runs = 31;
  std::vector<double> copies, edits;
  volatile std::size_t sink = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    timeline::Timeline again = base;
    sink = sink + again.tracks.size();
    copies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  for (int r = 0; r < runs; ++r) {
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
  const double copy = median(copies), edit = median(edits);
  std::printf("timeline: %d tracks, %d clips; deep copy %.1f us (baseline)\n", kTracks,
              kTracks * kClipsPerTrack, copy);
  std::printf("move_clips via tool host %8.1f us  %6.2fx copy\n", edit, edit / copy);
  project::setOpenDocumentResolver({});
  return 0;
}
