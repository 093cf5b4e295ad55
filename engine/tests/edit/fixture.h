// One open document over an in-memory project folder, wired to the edit engine the way the
// registry wires it, with a fake clock and file work run inline.
#pragma once
#include <gtest/gtest.h>

#include "../project/harness.h"
#include "edit/bus.h"
#include "edit/engine.h"
#include "edit_session/rules.h"
#include "project/document.h"
#include "project/open_documents.h"
#include "store/fake_fs.h"
#include "timeline/document_json.h"

namespace rk::edit::testing {

using project::testing::Harness;

// Builds an in-memory project and lets a test edit it through applyOp. SetUp writes a seed
// timeline to the fake file system, creates and opens the document over it, then registers a
// resolver that finds that document by id and a listener that records the bus sources of this
// folder. apply sends a mutation and waits for its answer on the harness; onDisk parses what was
// saved. appendClip and clipIds work as a pair: one notes the order in which edits ran, the other
// lists the clips in stored order.
inline timeline::Clip videoClip(const std::string& id, timeline::Frame at,
                                timeline::Frame len = 10) {
  timeline::Clip c;
  c.id = id;
  c.kind = "video";
  c.media_ref = "media_aaaaaaaaaaaa.mp4";
  c.source_in = 0;
  c.timeline_in = at;
  c.timeline_out = at + len;
  return c;
}

// Appends a clip after the last one of v1, so the track's order is the order of admission.
inline Mutate appendClip(const std::string& id, std::vector<std::string>* admitted = nullptr) {
  // The closure copies the id but holds admitted as a raw pointer, so the vector must outlive
  // every run of the mutation.
  return [id, admitted](Timeline& t) -> std::optional<Json> {
    auto& clips = t.tracks.at(0).clips;
    // With videoClip's default length of 10, successive clips start at 0, 10, 20; the last clip
    // must have its end set.
    const timeline::Frame at = clips.empty() ? 0 : *clips.back().timeline_out;
    clips.push_back(videoClip(id, at));
    if (admitted) admitted->push_back(id);
    return Json{{"added", id}};
  };
}

inline std::vector<std::string> clipIds(const Timeline& t) {
  std::vector<std::string> out;
  for (const auto& track : t.tracks) {
    for (const auto& c : track.clips) out.push_back(c.idText());
  }
  return out;
}

struct EditFixture : ::testing::Test {
  Harness h;
  std::shared_ptr<FakeFs> fs = std::make_shared<FakeFs>();
  std::string dir = "/data/projects/" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  project::DocumentPtr doc;
  int disposed = 0;
  // What the document's dispose runs besides counting (the program's teardown, say).
  std::function<Task<void>(project::ProjectDocument&)> onDispose;
  std::vector<std::string> events;  // bus sources for this folder
  std::function<void()> unsubscribe;

  void SetUp() override {
    // Lowercased before anything reads dir, so the folder, the document id and the bus filter
    // agree. The unsigned cast is needed because tolower is undefined for negative values.
    for (auto& ch : dir) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    fs->putDir(dir + "/internals");
    Timeline seed = timeline::emptyTimeline();
    seed.tracks = timeline::starterTracks();
    fs->putFile(dir + "/internals/timeline.json", timeline::writeTimelineText(seed));
    doc = makeDocument();
    // doc is read at call time, so a test that replaces or resets it changes what the resolver
    // answers.
    project::setOpenDocumentResolver(
        [this](const project::ProjectId& id) { return doc && doc->id() == id ? doc : nullptr; });
    unsubscribe = onTimelineChange([this](const Timeline&, const TimelineChange& c) {
      if (c.projectDir == dir) events.push_back(c.source);
    });
  }
  void TearDown() override {
    // The listener and the resolver both capture this, so they must be gone before the fixture is
    // destroyed.
    unsubscribe();
    project::setOpenDocumentResolver({});
    restoreTimelineRules();
  }

  project::DocumentPtr makeDocument() {
    project::ProjectChildren children;
    children.open = [](project::ChildContext) -> Task<project::OpenOutcome> {
      co_return project::OpenOutcome::Loaded;
    };
    children.dispose = [this](project::ChildContext ctx) -> Task<void> {
      // Counted before the hook is awaited, so disposed is already raised while onDispose runs.
      ++disposed;
      if (onDispose) co_await onDispose(*ctx.document);
    };
    project::ProjectDocumentOpts opts;
    opts.rearmTimelineSave = [this](project::ProjectDocument& d) {
      rearmTimelinePersist(store(), d.shared_from_this());
    };
    auto d = project::ProjectDocument::create(baseName(dir), dir, children, opts);
    auto opened = d->open();
    h.settle();
    return d;
  }

  ProjectStoreAccess store() const { return ProjectStoreAccess(dir, fs); }
  Json apply(const std::string& label, Mutate m) { return h.get(applyOp(store(), label, m)); }
  Timeline onDisk() const {
    return timeline::readTimelineText(fs->fileText(dir + "/internals/timeline.json"));
  }
  bool tempLeft() const {
    for (const auto& p : fs->filePaths()) {
      if (p.find(".tmp-") != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace rk::edit::testing
