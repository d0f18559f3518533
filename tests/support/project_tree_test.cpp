// Both sides of a project, made by hand on the backend: a consistent pair shows no difference, and each kind
// of disagreement shows as its own line.
#include "support/project_tree.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>

#include "support/cloud_channel_fixture.h"
#include "support/image_makers.h"
#include "tarnovella/cloud/paths.h"

namespace tarnovella::testing {
namespace {

using cloud::Array;
using cloud::Map;
using cloud::Value;

// One project's state, before it is written to the two sides.
struct Sides {
  std::map<QString, QByteArray> local;  // relative path -> bytes
  Array raw;
  Array remote;
  std::map<std::string, QByteArray> objects;  // name below projects/<id>/ -> bytes
  std::set<std::string> deletedLater;         // objects removed once their addresses are recorded
};

// Makes a file node of the raw tree, with null children where folder() gives an array. For the
// sides to agree, size must equal the byte count that write() stores, and localFilePath must be
// the full path it stores them at.
Map rawFile(const char* id, const char* name, double size, const QString& localFilePath) {
  return Map{{"id", id},       {"name", name},        {"size", size},
             {"type", ".jpg"}, {"children", nullptr}, {"localFilePath", localFilePath.toStdString()},
             {"createdAt", 1}, {"updatedAt", 1}};
}
// Builds a folder node in the shape of either tree: a remote one carries url and status, a raw one
// size and localFilePath. write() asks for the remote form, the test's raw tree for the other.
Map folder(const char* id, const char* name, Array children, bool remote) {
  if (remote)
    return Map{{"id", id},
               {"name", name},
               {"type", "folder"},
               {"url", nullptr},
               {"createdAt", 1},
               {"status", "NS"},
               {"children", std::move(children)}};
  return Map{{"id", id},
             {"name", name},
             {"size", 0.0},
             {"type", "folder"},
             {"children", std::move(children)},
             {"localFilePath", ""},
             {"createdAt", 1},
             {"updatedAt", 1}};
}

class ProjectTreeTest : public CloudChannelFixture {
 protected:
  // Writes `sides` for project `id`, with remote addresses of the objects named in `remoteObjects`.
  void write(const QString& id, Sides sides, const std::map<std::string, std::string>& remoteObjects) {
    // The steps depend on each other: objects go up first because their addresses are asked for
    // next, and deletions wait until those addresses are taken. A failed ASSERT leaves this method
    // but not the test that called it.
    auto& backend = cloud_plugins::CloudBackend::instance();
    auto* objects = backend.objects().value();
    for (const auto& [name, bytes] : sides.objects) {
      std::promise<cloud::TaskState> ended;
      objects->putData("projects/" + id.toStdString() + "/" + name, {bytes.begin(), bytes.end()}, {},
                       [&ended](const cloud::TaskSnapshot& s) {
                         // Running snapshots are passed over, because a promise takes one value
                         // and a second set_value would throw.
                         if (s.state != cloud::TaskState::Running) ended.set_value(s.state);
                       });
      ASSERT_EQ(ended.get_future().get(), cloud::TaskState::Success);
    }
    Array remote;
    for (const auto& [fileId, object] : remoteObjects) {
      const std::string url = objects->downloadUrlNow("projects/" + id.toStdString() + "/" + object).value_or("");
      // The name is a.jpg whatever the object is called, so the node's path is DCIM/a.jpg once the
      // folder below wraps it.
      remote.push_back(Map{{"id", fileId},
                           {"name", "a.jpg"},
                           {"type", ".jpg"},
                           {"url", url},
                           {"createdAt", 1},
                           {"status", "NS"},
                           {"children", nullptr}});
    }
    // The addresses are already in `remote`, so the document will hold the address of an object
    // that is gone.
    for (const auto& name : sides.deletedLater)
      ASSERT_TRUE(objects->removeNow("projects/" + id.toStdString() + "/" + name));
    Map doc{{"id", id.toStdString()},
            {"rawFiles", sides.raw},
            {"remoteFiles", Array{folder("dcim", "DCIM", remote, true)}}};
    ASSERT_TRUE(backend.documents().value()->commitNow(
        {cloud::Write::set(cloud::DocumentPath::parse("photo_selection/" + id.toStdString()).value(), doc)}));
    for (const auto& [path, bytes] : sides.local) ASSERT_TRUE(writeBytes(root.filePath(id + u'/' + path), bytes));
  }

  QTemporaryDir root;
};

TEST_F(ProjectTreeTest, AgreeingSidesShowNothingAndEachDisagreementItsLine) {
  struct Case {
    const char* name;
    // Alters the agreeing sides, and the map from remote file id to object name, in place before
    // they are written.
    std::function<void(Sides&, std::map<std::string, std::string>&)> change;
    const char* line;  // the one difference expected; none for the agreeing pair
  };
  // A change may disturb one rule at most, since the test wants exactly one line back. With AAAA,
  // for example, the file has 4 bytes while the raw node still records 3.
  const std::vector<Case> cases{
      {"agreeing", [](Sides&, auto&) {}, nullptr},
      {"extra local file", [](Sides& s, auto&) { s.local["c.jpg"] = "C"; }, "local file 'c.jpg' has no raw node"},
      {"local file of another size", [](Sides& s, auto&) { s.local["DCIM/a.jpg"] = "AAAA"; },
       "raw node 'DCIM/a.jpg' records 3 bytes, the local file has 4"},
      {"local file gone", [](Sides& s, auto&) { s.local.erase("b.jpg"); }, "raw node 'b.jpg' has no local file"},
      {"remote node without a raw twin",
       [](Sides&, auto& r) {
         // Replaces the entry instead of adding one: a.jpg stays named under the new id x, so no
         // leftover upload is reported besides the missing twin.
         r = {{"x", "a.jpg"}};
       },
       "remote node 'DCIM/a.jpg' (x) has no raw twin"},
      {"address of a deleted object", [](Sides& s, auto&) { s.deletedLater.insert("a.jpg"); },
       "remote file 'DCIM/a.jpg' names no stored object of the project"},
      {"leftover upload", [](Sides& s, auto&) { s.objects["z.jpg"] = "Z"; },
       "object 'z.jpg' is named by no remote file"},
      {"leftover upload of a raw node", [](Sides& s, auto&) { s.objects["b/b.jpg"] = "B"; },
       "object 'b/b.jpg' is named by no remote file"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // An id and folder per case keep the objects and files of p0 out of p1.
    const QString id = QStringLiteral("p%1").arg(i);
    const QString local = root.filePath(id);
    Sides sides;
    sides.local = {{"DCIM/a.jpg", "AAA"}, {"b.jpg", "BBBBB"}};
    sides.raw = {folder("dcim", "DCIM", {rawFile("a", "a.jpg", 3, local + "/DCIM/a.jpg")}, false),
                 rawFile("b", "b.jpg", 5, local + "/b.jpg")};
    // The bytes of a.jpg count 5 where raw node a records 3, so the agreeing case also shows that
    // object sizes are not held against raw sizes. The album page is no raw upload and must not be
    // reported.
    sides.objects = {{"a.jpg", "small"}, {"albums/x/pages/1.jpg", "page"}};
    std::map<std::string, std::string> remote{{"a", "a.jpg"}};
    cases[i].change(sides, remote);
    write(id, sides, remote);

    const ProjectTree tree = ProjectTree::read(local, id);
    const QStringList lines = tree.differences();
    if (!cases[i].line) {
      EXPECT_TRUE(lines.isEmpty()) << cases[i].name << "\n" << tree.describe().toStdString();
      EXPECT_EQ(tree.rawFiles(), (QStringList{"DCIM/a.jpg", "b.jpg"}));
      EXPECT_EQ(tree.remoteFiles(), QStringList{"DCIM/a.jpg"});
      EXPECT_EQ(tree.objects.at("albums/x/pages/1.jpg"), 4);
      continue;
    }
    // Guards lines[0] below; another count ends the test, and the later cases do not run.
    ASSERT_EQ(lines.size(), 1) << cases[i].name << "\n" << tree.describe().toStdString();
    // Compares the start alone, so a line may go on with details after the expected text.
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(cases[i].line))) << lines[0].toStdString();
  }
}

}  // namespace
}  // namespace tarnovella::testing
