// The names and ids the library makes are checked before anything is done to what they name. A
// content name (library/<id><ext>) may hold anything another tool left there, and a catalog
// written elsewhere may give two rows one id. Through every door (import of bytes, import again,
// copy-into-project, rescan, the id actions, undo and redo) the content's bytes end up where its
// row points, a user's file is never removed for what stands at its name, whatever stood there is
// kept, and a sentinel tree outside the project stays byte for byte.
//
// Occupants, names and orders are drawn from a seed (RK_IDENTITY_SEEDS=n runs n seeds; one by
// default). A failing case prints its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "edit/engine.h"
#include "media/hash_copy.h"
#include "project_fixture.h"
#include "tools/library/library_op.h"
#include "tools/library/media_link.h"

namespace rk::library {
namespace identity_checks {

namespace fsys = std::filesystem;
using rk::testing::readFile;
using rk::testing::writeFile;

const std::string kContent = "THE-CONTENT-BYTES";

std::string idOf(const std::string& bytes) {
  return "media_" + media::sha256Hex(bytes).substr(0, 12);
}

unsigned seedCount() {
  const char* env = std::getenv("RK_IDENTITY_SEEDS");
  const int n = env ? std::atoi(env) : 1;
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// Every entry under a folder, links not followed: path -> "link:<target>", "dir" or the bytes.
std::map<std::string, std::string> snapshot(const fsys::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fsys::exists(fsys::symlink_status(root, ec))) return out;
  for (auto it = fsys::recursive_directory_iterator(root, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      out[rel] = "link:" + fsys::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = readFile(it->path().string());
    }
  }
  return out;
}

// What may stand at a content name before a door writes there.
enum class Occupant {
  Nothing,
  LinkToTheContent,  // a link to a file holding the content's own bytes
  LinkOutside,       // a link to the sentinel's file
  DanglingLink,
  Folder,
  EmptyFile,
  OtherBytes,
  TheCopy,  // the project's own copy (the control)
};

struct OccupantCase {
  const char* name;
  Occupant occupant;
};

const OccupantCase kOccupants[] = {
    {"nothing", Occupant::Nothing},
    {"a link to the content", Occupant::LinkToTheContent},
    {"a link outside", Occupant::LinkOutside},
    {"a dangling link", Occupant::DanglingLink},
    {"a folder", Occupant::Folder},
    {"an empty file", Occupant::EmptyFile},
    {"a file of other bytes", Occupant::OtherBytes},
    {"the copy itself", Occupant::TheCopy},
};

struct IdentitiesTest : rk::testing::ProjectFixture {
  std::string outside;

  Json op(Json args) { return run(libraryOpTool(ctx(), std::move(args))); }

  // An empty library beside a sentinel tree outside the project.
  void layOut() {
    outside = scratch / "outside";
    fsys::remove_all(outside);
    fsys::remove_all(dir + "/library");
    fsys::remove(dir + "/internals/library.json");
    fsys::create_directories(outside + "/d");
    fsys::create_directories(dir + "/library");
    writeFile(outside + "/secret.mp4", "SECRET");
    writeFile(outside + "/d/deep.txt", "DEEP");
    writeFile(outside + "/content.mp4", kContent);
  }

  // Puts the occupant at an absolute path. `content` is a file holding the content's bytes.
  void occupy(Occupant occupant, const std::string& at, const std::string& content) {
    switch (occupant) {
      case Occupant::Nothing:
        break;
      case Occupant::LinkToTheContent:
        fsys::create_symlink(content, at);
        break;
      case Occupant::LinkOutside:
        fsys::create_symlink(outside + "/secret.mp4", at);
        break;
      case Occupant::DanglingLink:
        fsys::create_symlink(outside + "/nothing-here.mp4", at);
        break;
      case Occupant::Folder:
        fsys::create_directories(at);
        writeFile(at + "/inside.txt", "INSIDE");
        break;
      case Occupant::EmptyFile:
        writeFile(at, "");
        break;
      case Occupant::OtherBytes:
        writeFile(at, "OTHER-BYTES");
        break;
      case Occupant::TheCopy:
        writeFile(at, kContent);
        break;
    }
  }

  void writeRows(const Json& rows) {
    writeFile(dir + "/internals/library.json", Json{{"version", 1}, {"clips", rows}}.dump());
  }

  // The bytes of the file a row names.
  std::string rowBytes(const std::string& id) {
    const Json r = row(id);
    if (!r.is_object()) return "<no row>";
    const std::string path = textOf(r, "path");
    return readFile(r.value("external", false) ? path : dir + "/" + path);
  }

  // Whatever stood at the name is still in the library (set aside), unless it was a link or the
  // copy; no entry of the library is left a link.
  void expectOccupantKept(Occupant occupant) {
    const auto now = snapshot(dir + "/library");
    auto holds = [&](const std::string& bytes) {
      for (const auto& [path, value] : now) {
        if (value == bytes) return true;
      }
      return false;
    };
    if (occupant == Occupant::OtherBytes) EXPECT_TRUE(holds("OTHER-BYTES"));
    if (occupant == Occupant::Folder) EXPECT_TRUE(holds("INSIDE"));
    for (const auto& [path, value] : now) EXPECT_NE(value.rfind("link:", 0), 0u) << path;
  }

  void expectOneSentence(const Json& text) {
    ASSERT_TRUE(text.is_string());
    const std::string s = text.get<std::string>();
    EXPECT_EQ(s.find('\n'), std::string::npos) << s;
    EXPECT_EQ(s.find(scratch.path.string()), std::string::npos) << s;
  }
};

// Import of bytes, import again after the row's file was replaced, and copy-into-project of a
// linked row, with each occupant at the content name: the row's file reads back as the content,
// the occupant is kept, and the sentinel stays.
TEST_F(IdentitiesTest, ImportAndCopyInTakeOnlyTheProjectsOwnCopyForTheCopy) {
  const std::string id = idOf(kContent);
  const std::string rel = "library/" + id + ".mp4";
  const Bytes bytes(kContent.begin(), kContent.end());
  enum class Door { Import, ImportAgain, CopyIn };
  const std::pair<const char*, Door> doors[] = {
      {"import", Door::Import}, {"import again", Door::ImportAgain}, {"copy in", Door::CopyIn}};
  for (const auto& [doorName, door] : doors) {
    for (const auto& c : kOccupants) {
      SCOPED_TRACE(std::string(doorName) + ", " + c.name);
      layOut();
      const auto sentinel = snapshot(outside);
      if (door == Door::ImportAgain) {
        run(import::registerLibraryClip(store(), bytes, "clip.mp4", media::MediaKind::Video));
        fsys::remove(dir + "/" + rel);
      }
      if (door == Door::CopyIn) {
        writeRows(
            Json::array({{{"id", id}, {"path", outside + "/content.mp4"}, {"external", true}}}));
      }
      occupy(c.occupant, dir + "/" + rel, outside + "/content.mp4");

      if (door == Door::CopyIn) {
        const Json r = run(copyIntoProject(store(), id));
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["path"], rel);
        EXPECT_FALSE(row(id).contains("external"));
      } else {
        const import::LibEntry entry =
            run(import::registerLibraryClip(store(), bytes, "clip.mp4", media::MediaKind::Video));
        EXPECT_EQ(entry.path, rel);
      }
      EXPECT_EQ(rowBytes(id), kContent);
      EXPECT_FALSE(fsys::is_symlink(dir + "/" + rel));
      expectOccupantKept(c.occupant);
      EXPECT_EQ(snapshot(outside), sentinel);
    }
  }
}

// A user's file in library/ under its own name, with an occupant at its content name, listed
// before or after it (the names are drawn from the seed): rescan never removes the file for what
// stands there. A file with the user's bytes is named by a row afterwards; only the project's own
// copy of those very bytes makes it a duplicate.
TEST_F(IdentitiesTest, RescanRemovesAUsersFileOnlyAsADuplicateOfTheCopy) {
  const std::string user = "THE-USERS-ONLY-VIDEO";
  const std::string id = idOf(user);
  const std::vector<std::string> names = {"a.mp4",      "zz.mov",       "holiday.mp4",
                                          "Z-last.mkv", "0-first.webm", "media_zzzzzzzzzzzz.mp4"};
  for (unsigned seed = 1; seed <= seedCount(); ++seed) {
    std::mt19937 draw(seed);
    for (const auto& c : kOccupants) {
      for (int round = 0; round < 2; ++round) {
        const std::string name =
            names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(draw)];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + c.name + ", file " + name);
        layOut();
        const auto sentinel = snapshot(outside);
        const std::string ext = import::extWithDot(name);
        writeFile(dir + "/library/" + name, user);
        const std::string canonical = dir + "/library/" + id + ext;
        occupy(c.occupant == Occupant::TheCopy ? Occupant::Nothing : c.occupant, canonical,
               dir + "/library/" + name);
        if (c.occupant == Occupant::TheCopy) writeFile(canonical, user);

        const Json r = op({{"action", "rescan"}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(rowBytes(id), user);
        EXPECT_EQ(readFile(canonical), user);
        const bool dropped = !fsys::exists(fsys::symlink_status(dir + "/library/" + name));
        EXPECT_EQ(dropped, true) << "the file has its content name now, or was the copy's twin";
        EXPECT_EQ(r["removed_dup_files"].size(), c.occupant == Occupant::TheCopy ? 1u : 0u);
        expectOccupantKept(c.occupant);
        EXPECT_EQ(snapshot(outside), sentinel);
      }
    }
  }
}

// Two rows carrying one id, the twin listed first or last: rows that stand for one file are
// folded into one; rows naming different files are refused in one sentence by every id door until
// a rescan gives each its own id (or folds copies of one content), and nothing is removed on the
// way.
TEST_F(IdentitiesTest, TwoRowsWithOneIdAreFoldedOrRefusedNeverTakenByChance) {
  const std::string id = idOf(kContent);
  const std::string rel = "library/" + id + ".mp4";
  enum class Twin { SameFile, SpelledOtherwise, MissingFile, SameBytesElsewhere, OtherBytes };
  struct Case {
    const char* name;
    Twin twin;
    std::string path;  // the twin's stored path
    bool folded;       // read as one row
  };
  const Case cases[] = {
      {"the same file", Twin::SameFile, rel, true},
      {"the same file spelled otherwise", Twin::SpelledOtherwise, "library/./" + id + ".mp4", true},
      {"a file that is gone", Twin::MissingFile, "library/gone.mp4", true},
      {"a copy of the content", Twin::SameBytesElsewhere, "library/copy.mp4", false},
      {"a file of other bytes", Twin::OtherBytes, "library/other.mp4", false},
  };
  const char* doors[] = {"get", "update", "delete", "import", "rescan"};
  for (unsigned seed = 1; seed <= seedCount(); ++seed) {
    std::mt19937 draw(seed);
    for (const auto& c : cases) {
      for (const char* door : doors) {
        const bool twinFirst = std::uniform_int_distribution<int>(0, 1)(draw) == 1;
        SCOPED_TRACE(std::string(c.name) + ", " + door + (twinFirst ? ", twin first" : "") +
                     ", seed " + std::to_string(seed));
        layOut();
        const auto sentinel = snapshot(outside);
        writeFile(dir + "/" + rel, kContent);
        if (c.twin == Twin::SameBytesElsewhere) writeFile(dir + "/library/copy.mp4", kContent);
        if (c.twin == Twin::OtherBytes) writeFile(dir + "/library/other.mp4", "OTHER-BYTES");
        const Json real = {{"id", id}, {"path", rel}, {"folder", "First"}, {"tags", {"a"}}};
        const Json twin = {{"id", id}, {"path", c.path}, {"folder", "Second"}, {"tags", {"b"}}};
        writeRows(twinFirst ? Json::array({twin, real}) : Json::array({real, twin}));
        const auto files = snapshot(dir + "/library");

        Json answer;
        const std::string door_ = door;
        if (door_ == "get") answer = op({{"action", "get"}, {"id", id}});
        if (door_ == "update") answer = op({{"action", "update"}, {"id", id}, {"notes", "n"}});
        if (door_ == "delete") answer = op({{"action", "delete"}, {"id", id}});
        if (door_ == "rescan") answer = op({{"action", "rescan"}});
        if (door_ == "import") {
          std::string error;
          try {
            const auto entry =
                run(import::registerLibraryClip(store(), Bytes(kContent.begin(), kContent.end()),
                                                "again.mp4", media::MediaKind::Video));
            answer = Json{{"ok", true}, {"path", entry.path}, {"existed", entry.existed}};
          } catch (const std::exception& e) {
            answer = Json{{"ok", false}, {"error", e.what()}};
          }
        }

        if (c.folded || door_ == "rescan") {
          ASSERT_EQ(answer["ok"], true) << answer.dump();
          const Json catalog = this->catalog();
          std::size_t rows = 0;
          for (const auto& r : catalog["clips"]) rows += textOf(r, "id") == id;
          if (door_ != "delete") {
            EXPECT_EQ(rows, 1u) << catalog.dump();
            EXPECT_EQ(row(id)["path"], rel);
            EXPECT_EQ(rowBytes(id), kContent);
          } else {
            EXPECT_EQ(rows, 0u);
          }
          if (door_ == "get") {
            // The one row keeps what the twin knew.
            EXPECT_EQ(answer["clip"]["tags"].size(), 2u) << answer.dump();
          }
        } else {
          EXPECT_EQ(answer["ok"], false) << answer.dump();
          expectOneSentence(answer["error"]);
          EXPECT_NE(textOf(answer, "error").find("two library rows carry the id " + id),
                    std::string::npos)
              << answer.dump();
        }
        if (c.twin == Twin::OtherBytes && door_ == "rescan") {
          // The twin's file holds other content: its row takes that content's id.
          EXPECT_EQ(rowBytes(idOf("OTHER-BYTES")), "OTHER-BYTES");
        }
        // Nothing left the library but a deleted row's own file, or (rescan) a byte copy of the
        // content once no row names it; nothing outside changed.
        const auto after = snapshot(dir + "/library");
        for (const auto& [path, value] : files) {
          if (door_ == "delete" && c.folded && path == id + ".mp4") continue;
          if (door_ == "rescan" && c.twin == Twin::SameBytesElsewhere && path == "copy.mp4") {
            EXPECT_EQ(answer["removed_dup_files"], Json::array({"copy.mp4"}));
            continue;
          }
          EXPECT_EQ(after.count(path) ? after.at(path) : "<gone>", value) << path;
        }
        EXPECT_EQ(snapshot(outside), sentinel);
      }
    }
  }
}

// An undoable delete, then the same media imported again under another name: undoing the delete
// leaves the new row alone, and redoing it does not take the new row with it.
TEST_F(IdentitiesTest, RedoingADeleteLeavesARowImportedAgainSince) {
  layOut();
  const std::string id = idOf(kContent);
  const Bytes bytes(kContent.begin(), kContent.end());
  run(import::registerLibraryClip(store(), bytes, "first.mp4", media::MediaKind::Video));
  timeline::Timeline t = timeline::emptyTimeline(1280, 720, 30);
  t.tracks = timeline::starterTracks();
  timeline::Clip clip;
  clip.id = "c1";
  clip.kind = "video";
  clip.media_ref = id;
  clip.source_in = 0;
  clip.timeline_in = 0;
  clip.timeline_out = 10;
  t.tracks[0].clips = {clip};
  writeFile(dir + "/internals/timeline.json", timeline::writeTimelineText(t));
  auto doc = openDocument();

  ASSERT_EQ(op({{"action", "delete"}, {"id", id}})["undoable"], true);
  run(import::registerLibraryClip(store(), bytes, "again.mp4", media::MediaKind::Video));
  ASSERT_EQ(op({{"action", "move"}, {"id", id}, {"folder", "NewRow"}})["ok"], true);

  EXPECT_EQ(h.get(edit::doUndo(store()))["ok"], true);
  EXPECT_EQ(row(id)["filename"], "again.mp4");
  EXPECT_EQ(h.get(edit::doRedo(store()))["ok"], true);
  EXPECT_EQ(row(id)["filename"], "again.mp4");
  EXPECT_EQ(row(id)["folder"], "NewRow");
  EXPECT_EQ(rowBytes(id), kContent);
}

// A media reference by id (how a clip names its media for placement, preview and export) with two
// rows of the id, in either order: the file holding the content the id names is read, whatever
// the other row names, and nothing is read when no row's file holds it. One row is read as before.
TEST_F(IdentitiesTest, AnIdTwoRowsCarryResolvesToTheFileHoldingItsContent) {
  const std::string id = idOf(kContent);
  const std::string rel = "library/" + id + ".mp4";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;  // stored path, the file's bytes
    std::optional<std::string> read;                        // the bytes resolved to
  };
  const Case cases[] = {
      {"one row", {{rel, kContent}}, kContent},
      {"the copy and a file of other bytes",
       {{rel, kContent}, {"library/other.mp4", "OTHER-BYTES"}},
       kContent},
      {"the copy and a byte copy elsewhere",
       {{rel, kContent}, {"library/copy.mp4", kContent}},
       kContent},
      {"a file of other bytes and an empty file",
       {{"library/other.mp4", "OTHER-BYTES"}, {"library/empty.mp4", ""}},
       std::nullopt},
      {"a linked file of other bytes and the copy",
       {{"<outside>", "SECRET"}, {rel, kContent}},
       kContent},
  };
  for (const auto& c : cases) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed" : ""));
      layOut();
      Json rows = Json::array();
      for (const auto& [path, bytes] : c.rows) {
        if (path == "<outside>") {
          rows.push_back({{"id", id}, {"path", outside + "/secret.mp4"}, {"external", true}});
          continue;
        }
        writeFile(dir + "/" + path, bytes);
        rows.push_back({{"id", id}, {"path", path}});
      }
      if (reversed) std::reverse(rows.begin(), rows.end());
      writeRows(rows);
      for (const auto& resolved : {store().resolveRef(id), store().resolveMediaRef(id)}) {
        EXPECT_EQ(resolved.has_value(), c.read.has_value()) << resolved.value_or("<nothing>");
        if (resolved && c.read) EXPECT_EQ(readFile(*resolved), *c.read);
      }
    }
  }
}

// Generated media lands at the name its pending row announced: something else standing there when
// the project opens (a link, a folder, an empty file) is not the generation landed, and its row
// keeps waiting; the project's own file there (the control) completes it.
TEST_F(IdentitiesTest, APendingNameHoldsTheGenerationOnlyAsTheProjectsOwnFile) {
  const OccupantCase cases[] = {
      {"a link to the content", Occupant::LinkToTheContent},
      {"a link outside", Occupant::LinkOutside},
      {"a dangling link", Occupant::DanglingLink},
      {"a folder", Occupant::Folder},
      {"an empty file", Occupant::EmptyFile},
      {"the generated file", Occupant::TheCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    layOut();
    const auto sentinel = snapshot(outside);
    const auto pending =
        run(import::registerPendingClip(store(), import::newPendingMediaId(), "gen.mp4",
                                        media::MediaKind::Video, std::nullopt, Json::object()));
    occupy(c.occupant, dir + "/" + pending.path, outside + "/content.mp4");
    const auto landed = run(import::reconcilePendingMedia(store()));
    if (c.occupant == Occupant::TheCopy) {
      EXPECT_EQ(landed, std::vector<std::string>{pending.id});
      EXPECT_FALSE(row(pending.id).contains("status"));
    } else {
      EXPECT_TRUE(landed.empty());
      EXPECT_EQ(row(pending.id)["status"], "generating");
    }
    EXPECT_EQ(snapshot(outside), sentinel);
  }
}

}  // namespace identity_checks
}  // namespace rk::library
