// The file-tree nodes and the photo-selection record: stored forms and reading rules, equality, hashes and
// text forms.
#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "core/bloc/dev_log.h"
#include "core/bloc/text_form.h"
#include "support/photo_selection_fixture.h"

namespace tarnovella {
namespace {

using testing::at;
using testing::localFile;
using testing::localFolder;
using testing::remoteFile;
using testing::remoteFolder;

// Gives the keys in the order the map holds them. They must all be texts, since asString() is
// dereferenced unchecked.
std::vector<std::string> keysOf(const CloudMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(*key.asString());
  return keys;
}

// Takes the map by value, so the caller's map stays as it was and can serve as the base of many
// cases. Removals come after the changes: a key named in both is gone.
CloudMap with(CloudMap map, std::initializer_list<CloudMap::Entry> changes,
              std::initializer_list<const char*> without = {}) {
  for (const auto& [key, value] : changes) map.insert_or_assign(key, value);
  for (const char* key : without) map.erase(CloudValue(key));
  return map;
}

TEST(PhotoSelectionRecords, StoredFormsKeepTheirKeyOrderAndWriteEveryKey) {
  const LocalObjectEntity folder = localFolder("f", {localFile("a")});
  const RemoteObjectEntity remote = remoteFile("a");
  const RemoteObjectEntity remoteDir = remoteFolder("f", {remote});
  PhotoSelectionProjectModel project;
  project.id = "p1";
  project.rawFiles->push_back(folder);
  project.remoteFiles->push_back(remoteDir);

  // The vectors compare in order, so a key that moved fails here just like one that is missing.
  // The two kinds of node differ: children stand in the middle of a local node and at the end of a
  // remote one.
  EXPECT_EQ(keysOf(toMap(folder)), (std::vector<std::string>{"id", "name", "size", "type", "children", "localFilePath",
                                                             "createdAt", "updatedAt"}));
  EXPECT_EQ(keysOf(toMap(remote)),
            (std::vector<std::string>{"id", "name", "type", "url", "createdAt", "status", "children"}));
  // The count of unreadable nodes is no key here: it belongs to one reading and is not stored.
  EXPECT_EQ(keysOf(project.toMap()),
            (std::vector<std::string>{"id", "name", "rawFiles", "remoteFiles", "exportFolderPath", "pin"}));

  // A whole size is still a real number, times are integers, absent values are null.
  const CloudMap file = toMap(localFile("a", "a.jpg", 2048));
  // The size stays a double in the map, and the JSON text below shows the same for zero as 0.0.
  // Times are milliseconds since 1970 as integers.
  EXPECT_EQ(*file.lookup(CloudValue("size")), CloudValue(2048.0));
  EXPECT_EQ(*file.lookup(CloudValue("createdAt")), CloudValue(int64_t{1'700'000'000'000}));
  EXPECT_TRUE(file.lookup(CloudValue("children"))->isNull());
  // A folder has no address, yet the key is there with a null; lookup() is dereferenced here, so a
  // key left out would break the test.
  EXPECT_TRUE(toMap(remoteDir).lookup(CloudValue("url"))->isNull());
  EXPECT_TRUE(toMap(remote).lookup(CloudValue("children"))->isNull());
  EXPECT_EQ(toJson(remote),
            "{\"id\":\"a\",\"name\":\"a.jpg\",\"type\":\".jpg\",\"url\":\"https://files.example/a\","
            "\"createdAt\":1700000000000,\"status\":\"NS\",\"children\":null}");
  // updatedAt is half a second later than createdAt in these nodes, so a mix-up of the two times
  // would show in the text.
  EXPECT_EQ(toJson(localFile("b", "b.jpg", 0)),
            "{\"id\":\"b\",\"name\":\"b.jpg\",\"size\":0.0,\"type\":\".jpg\",\"children\":null,"
            "\"localFilePath\":\"/photos/b.jpg\",\"createdAt\":1700000000000,\"updatedAt\":1700000000500}");
}

TEST(PhotoSelectionRecords, StoredMapsReadByTheRulesAndWriteBackAsStored) {
  // The base maps that the cases change. The lambdas capture them by reference, so they must
  // outlive the list of cases.
  const CloudMap file = toMap(localFile("a"));
  const CloudMap remote = toMap(remoteFile("r"));
  struct Case {
    const char* what;
    std::function<CloudMap()> stored;  // read as a local node, or as a remote one with `remoteNode`
    bool remoteNode = false;
    // When false, the read must throw and check is left empty.
    bool reads = true;
    std::function<void(const CloudMap& readBack)> check = nullptr;  // on toMap of what was read
  };
  const std::vector<Case> cases{
      {"a local file as written", [&] { return file; }, false, true,
       [&](const CloudMap& back) { EXPECT_EQ(back, file); }},
      {"a folder two levels deep",
       [] {
         return toMap(localFolder("f", {localFolder("g", {localFile("a")}), localFile("b")}));
       },
       false, true,
       [](const CloudMap& back) {
         EXPECT_EQ(back, toMap(localFolder("f", {localFolder("g", {localFile("a")}), localFile("b")})));
       }},
      {"an integer size reads as that real number",
       [&] {
         // An integer 0 is accepted for a size and written back as 0.0, so the written form can
         // differ from the one read.
         return with(file, {{"size", int64_t{0}}});
       },
       false, true, [](const CloudMap& back) { EXPECT_EQ(*back.lookup(CloudValue("size")), CloudValue(0.0)); }},
      {"children missing", [&] { return with(file, {}, {"children"}); }, false, true,
       [](const CloudMap& back) { EXPECT_TRUE(back.lookup(CloudValue("children"))->isNull()); }},
      {"a time before 1970",
       [&] {
         // One day and 123 milliseconds before 1970, that is 1969-12-30 23:59:59.877 UTC. A part
         // of a second before the epoch must survive the way through the date type and back.
         return with(file, {{"createdAt", int64_t{-86'400'123}}});
       },
       false, true,
       [](const CloudMap& back) {
         EXPECT_EQ(*back.lookup(CloudValue("createdAt")), CloudValue(int64_t{-86'400'123}));
       }},
      {"unknown keys are left behind",
       [&] {
         // The key is dropped without an error: what comes back equals the map without it. Code
         // that must keep foreign keys has to work on the stored map, not on a node that was read.
         return with(file, {{"thumbnail", "x"}});
       },
       false, true, [&](const CloudMap& back) { EXPECT_EQ(back, file); }},
      {"no id", [&] { return with(file, {}, {"id"}); }, false, false},
      {"a size as text",
       [&] {
         // Text is not parsed into a number, even when it looks like one.
         return with(file, {{"size", "12"}});
       },
       false, false},
      {"a time as a real number",
       [&] {
         // The leniency goes one way: an integer may stand for a size, but a real number is no
         // time.
         return with(file, {{"updatedAt", 1.5}});
       },
       false, false},
      {"a time beyond the date range",
       [&] {
         // One millisecond beyond 100,000,000 days of 86,400,000 ms after 1970.
         return with(file, {{"createdAt", int64_t{8'640'000'000'000'001}}});
       },
       false, false},
      {"children not a list",
       [&] {
         return with(file, {{"children", "none"}});
       },
       false, false},
      {"a child that is not a map",
       [&] {
         return with(file, {{"children", CloudList{CloudValue("x")}}});
       },
       false, false},
      {"a bad node deep inside",
       [&] {
         // Read on its own, a node fails as a whole when something deep inside it is damaged. The
         // reading of a record is milder and leaves out just the damaged node, as a later test
         // shows.
         return with(file, {{"children", CloudList{with(file, {{"size", "big"}})}}});
       },
       false, false},
      {"a remote file as written", [&] { return remote; }, true, true,
       [&](const CloudMap& back) { EXPECT_EQ(back, remote); }},
      {"a remote node without url", [&] { return with(remote, {}, {"url"}); }, true, true,
       [](const CloudMap& back) { EXPECT_TRUE(back.lookup(CloudValue("url"))->isNull()); }},
      {"a remote node without status", [&] { return with(remote, {}, {"status"}); }, true, false},
      {"a remote url that is a number",
       [&] {
         // A url may be missing or null, but when it is there it has to be text.
         return with(remote, {{"url", int64_t{5}}});
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CloudMap stored = c.stored();
    if (!c.reads) {
      if (c.remoteNode) {
        EXPECT_THROW(remoteObjectFromMap(stored), std::invalid_argument);
      } else {
        EXPECT_THROW(localObjectFromMap(stored), std::invalid_argument);
      }
      // Has to skip the check below: it is empty in these cases, and calling an empty
      // std::function throws.
      continue;
    }
    // Reads and writes back, so each check sees the stored form and covers both directions at
    // once.
    const CloudMap back = c.remoteNode ? toMap(remoteObjectFromMap(stored)) : toMap(localObjectFromMap(stored));
    c.check(back);
  }
}

TEST(PhotoSelectionRecords, TheRecordReadsMissingKeysAsEmptyAndFailsOnABadKeyOfItsOwn) {
  // rawFiles is there as a null and remoteFiles is not there at all; both read as an empty list,
  // so the list pointers can be followed without a check.
  const PhotoSelectionProjectModel empty =
      PhotoSelectionProjectModel::fromMap(CloudMap{{"id", "p1"}, {"rawFiles", CloudValue()}});
  EXPECT_EQ(empty.id, "p1");
  EXPECT_TRUE(empty.name.isEmpty() && empty.pin.isEmpty() && empty.exportFolderPath.isEmpty());
  EXPECT_TRUE(empty.rawFiles->empty() && empty.remoteFiles->empty());

  PhotoSelectionProjectModel project;
  project.id = "p1";
  project.name = "Wedding";
  project.pin = "123456";
  project.exportFolderPath = "/exports";
  project.rawFiles->push_back(localFolder("f", {localFile("a")}));
  project.remoteFiles->push_back(remoteFolder("f", {remoteFile("a", "c")}));
  const PhotoSelectionProjectModel read = PhotoSelectionProjectModel::fromMap(project.toMap());
  // The stored forms are compared because the records themselves are not equal after a read, as
  // the lines below show.
  EXPECT_EQ(read.toMap(), project.toMap());
  // Records compare their trees element by element, and remote folders their children by the list: a record
  // read again is a new record once it holds a remote folder.
  EXPECT_EQ(*read.rawFiles, *project.rawFiles);
  EXPECT_NE(read, project);
  // copyWith passes the same lists on, so a copy stays equal where a record read again does not.
  EXPECT_EQ(read.copyWith(), read);
  // A status of either case is a pick.
  EXPECT_TRUE((*(*read.remoteFiles)[0].children)[0].isPicked());
  EXPECT_FALSE((*read.remoteFiles)[0].isPicked());

  // A key of the record's own that does not read fails the read; a damaged node is only left out (below).
  for (const CloudMap& bad :
       {with(project.toMap(), {{"pin", int64_t{123456}}}), with(project.toMap(), {{"rawFiles", "x"}}),
        with(project.toMap(), {{"remoteFiles", int64_t{1}}})}) {
    // Here the value of the key itself has the wrong type: a pin or a tree as a number, or a tree
    // as text. There is no single node to leave out, so the whole read throws.
    EXPECT_THROW(PhotoSelectionProjectModel::fromMap(bad), std::invalid_argument) << toJson(CloudValue(bad)).dump();
  }
}

// The public web app writes this document too: one damaged node, at the top of a tree or deep inside a folder,
// is left out of the tree, named in the log and counted, and the others come back.
TEST(PhotoSelectionRecords, ADamagedNodeAmongThreeIsLeftOutNamedInTheLogAndCounted) {
  // Both trees have the same form, f(a b c) d e. The second node of a list is therefore d at the
  // top and b inside the folder, and one set of expectations serves both trees.
  PhotoSelectionProjectModel project;
  project.id = "p1";
  project.rawFiles->push_back(localFolder("f", {localFile("a"), localFile("b"), localFile("c")}));
  project.rawFiles->push_back(localFile("d"));
  project.rawFiles->push_back(localFile("e"));
  project.remoteFiles->push_back(remoteFolder("f", {remoteFile("a", "c"), remoteFile("b"), remoteFile("c")}));
  project.remoteFiles->push_back(remoteFile("d"));
  project.remoteFiles->push_back(remoteFile("e"));
  const CloudMap stored = project.toMap();
  // The list holding the damaged node: a tree, or the children of its folder "f" (the first node).
  const auto listOf = [](CloudMap& record, const char* tree, bool inFolder) -> CloudList& {
    CloudList& top = std::get<CloudList>(record[CloudValue(tree)]);
    if (!inFolder) return top;
    return std::get<CloudList>(std::get<CloudMap>(top[0])[CloudValue("children")]);
  };
  struct Case {
    const char* what;
    const char* tree;
    bool inFolder;
    // Takes the whole value and not its map, because some cases replace the node with something
    // that is no map.
    std::function<void(CloudValue&)> damage;  // of the list's second node
    // The id where the node has one that can be read, otherwise its place: "rawFiles[1]" at the
    // top, "f.children[1]" inside the folder f.
    const char* logged;                       // the name the log gives the node
    const char* reason;
  };
  const auto setKey = [](const char* key, CloudValue value) {
    // Captures key and value by copy, since the returned function is called long after setKey has
    // returned.
    return [key, value](CloudValue& node) { std::get<CloudMap>(node).insert_or_assign(key, value); };
  };
  const Case cases[] = {
      {"a raw file whose name is a number", "rawFiles", false, setKey("name", int64_t{5}), "d", "\"name\""},
      {"a raw file deep in a folder with a size as text", "rawFiles", true, setKey("size", "big"), "b", "\"size\""},
      {"a raw element that is no map", "rawFiles", false, [](CloudValue& node) { node = CloudValue(int64_t{5}); },
       "rawFiles[1]", "is not a map"},
      {"a remote file without status", "remoteFiles", false,
       [](CloudValue& node) { std::get<CloudMap>(node).erase(CloudValue("status")); }, "d", "\"status\""},
      {"a remote file deep in a folder with a url that is a number", "remoteFiles", true, setKey("url", int64_t{5}),
       "b", "\"url\""},
      {"a remote child that is no map", "remoteFiles", true, [](CloudValue& node) { node = CloudValue("x"); },
       "f.children[1]", "is not a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that damages do not add up and the count below stays at 1.
    CloudMap damaged = stored;
    CloudList& list = listOf(damaged, c.tree, c.inFolder);
    c.damage(list[1]);
    // Set up right before the read, so that the lines counted below come from this read.
    DevLogCapture log;
    const PhotoSelectionProjectModel read = PhotoSelectionProjectModel::fromMap(damaged);
    // One for a node deep in a folder as well: the folder above it is neither lost nor counted.
    EXPECT_EQ(read.unreadableNodes, 1);
    // The other two of the list come back, and nothing else is lost.
    const bool remote = std::string(c.tree) == "remoteFiles";
    std::vector<QString> ids;
    if (remote) {
      const auto& nodes = c.inFolder ? *(*read.remoteFiles)[0].children : *read.remoteFiles;
      for (const auto& node : nodes) ids.push_back(node.id);
      // The other tree must be untouched, with its three top nodes.
      EXPECT_EQ(read.rawFiles->size(), 3u);
    } else {
      const auto& nodes = c.inFolder ? *(*read.rawFiles)[0].children : *read.rawFiles;
      for (const auto& node : nodes) ids.push_back(node.id);
      EXPECT_EQ(read.remoteFiles->size(), 3u);
    }
    // Losing the second node leaves a and c in the folder, or f and e at the top, in their old
    // order.
    EXPECT_EQ(ids, c.inFolder ? (std::vector<QString>{"a", "c"}) : (std::vector<QString>{"f", "e"}));
    // An ASSERT, because the first line is taken next and must exist. One damaged node gives one
    // line, not one for each level above it.
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join("\n").toStdString();
    const QString line = log.lines()[0];
    EXPECT_TRUE(
        line.startsWith(QStringLiteral("⚠️ Node %1 of photo selection p1 could not be read and is left out: ")
                            .arg(QString::fromUtf8(c.logged))))
        << line.toStdString();
    // The reason names the key at fault, or says that the element is not a map.
    EXPECT_TRUE(line.contains(QString::fromUtf8(c.reason))) << line.toStdString();
  }
  // A record without damage leaves nothing out.
  EXPECT_EQ(PhotoSelectionProjectModel::fromMap(stored).unreadableNodes, 0);
}

TEST(PhotoSelectionRecords, LocalChildrenCompareByContentRemoteChildrenByTheirList) {
  const LocalObjectEntity local = localFolder("f", {localFile("a")});
  LocalObjectEntity sameContent = local;
  // A new list with an equal child: another pointer, the same content.
  sameContent.children = makeNodeList(std::vector<LocalObjectEntity>{localFile("a")});
  EXPECT_EQ(local, sameContent);
  // Equal nodes must have equal hashes, or an unordered set would hold the same node twice. The
  // hash therefore may not depend on the address of the children list.
  EXPECT_EQ(std::hash<LocalObjectEntity>()(local), std::hash<LocalObjectEntity>()(sameContent));
  EXPECT_EQ(local, LocalObjectModel(local));  // model and entity alike

  const RemoteObjectEntity remote = remoteFolder("f", {remoteFile("a")});
  RemoteObjectEntity sameContentRemote = remote;
  sameContentRemote.children = makeNodeList(std::vector<RemoteObjectEntity>{remoteFile("a")});
  // The same step as for the local node gives the opposite result here: a remote folder equals
  // another only when both hold the very same list.
  EXPECT_NE(remote, sameContentRemote);
  // Handing over the same list keeps the copy equal, and its hash with it.
  EXPECT_EQ(remote, copyWith(remote, remote.children));
  EXPECT_EQ(std::hash<RemoteObjectEntity>()(remote),
            std::hash<RemoteObjectEntity>()(copyWith(remote, remote.children)));
  EXPECT_EQ(remote.toEntity().children->size(), 1u);
  EXPECT_NE(remote.toEntity().children, remote.children);  // a deep copy

  struct Change {
    const char* what;
    std::function<void(LocalObjectEntity&)> apply;
  };
  // Each entry changes one thing, and that alone must make the nodes differ. The last keeps the
  // instant and changes only the zone; QDateTime's own comparison would call the two equal, so the
  // node has to look at more than that.
  const std::vector<Change> changes{
      {"name", [](LocalObjectEntity& n) { n.name = "other"; }},
      {"size", [](LocalObjectEntity& n) { n.size = 1; }},
      {"a child",
       [](LocalObjectEntity& n) { n.children = makeNodeList(std::vector<LocalObjectEntity>{localFile("b")}); }},
      {"no children", [](LocalObjectEntity& n) { n.children = nullptr; }},
      {"the same instant in UTC", [](LocalObjectEntity& n) { n.createdAt = n.createdAt.toUTC(); }},
  };
  std::unordered_set<LocalObjectEntity> distinct{local};
  for (const Change& change : changes) {
    // Starts from a deep copy each time, so that a change neither reaches the original nor the
    // next case.
    LocalObjectEntity other = local.toEntity();
    change.apply(other);
    EXPECT_NE(local, other) << change.what;
    distinct.insert(other);
  }
  // Five changes and the original make six. The set compares all of them with each other, so this
  // also shows that no two changed nodes are taken for the same.
  EXPECT_EQ(distinct.size(), changes.size() + 1);
}

TEST(PhotoSelectionRecords, CopiesOfTheRecordShareItsTrees) {
  PhotoSelectionProjectModel project;
  project.rawFiles->push_back(localFile("a"));
  const PhotoSelectionProjectModel copy = project.copyWith("/exports");
  EXPECT_EQ(copy.exportFolderPath, "/exports");
  // Compares the pointers, so it holds only when both records have the same list.
  EXPECT_EQ(copy.rawFiles, project.rawFiles);
  EXPECT_EQ(copy.remoteFiles, project.remoteFiles);
  // The push is seen through the copy too, which then counts two files. To change the tree of one
  // record alone, give it a new list instead of editing the shared one.
  project.rawFiles->push_back(localFile("b"));
  EXPECT_EQ(copy.rawFiles->size(), 2u);
  EXPECT_NE(copy, project);  // the export folder differs
  // The export folder was the only difference; the trees are equal because they are shared.
  EXPECT_EQ(copy.copyWith(""), project);
  EXPECT_EQ(copy.copyWith("").hashCode(), project.hashCode());
}

TEST(PhotoSelectionRecords, TextFormsNameTheModelAndEveryField) {
  LocalObjectEntity folder = localFolder("f", {localFile("a", "a.jpg", 10)});
  // A local wall-clock time with milliseconds, so the expected text does not depend on the time
  // zone of the machine. The child gets the same time, as its text is nested in that of the
  // folder.
  folder.createdAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
  folder.updatedAt = folder.createdAt;
  (*folder.children)[0].createdAt = folder.createdAt;
  (*folder.children)[0].updatedAt = folder.createdAt;
  // Children print in full inside square brackets, and a file's missing list prints as null. Sizes
  // keep their decimal, 0.0 and 10.0, and the 10 milliseconds are padded to .010.
  EXPECT_EQ(toText(folder),
            "LocalObjectModel(id: f, name: f, size: 0.0, type: folder, children: [LocalObjectModel(id: a, name: a.jpg, "
            "size: 10.0, type: .jpg, children: null, localFilePath: /photos/a.jpg, createdAt: 2024-05-06T07:08:09.010, "
            "updatedAt: 2024-05-06T07:08:09.010)], localFilePath: /photos/f, createdAt: 2024-05-06T07:08:09.010, "
            "updatedAt: 2024-05-06T07:08:09.010)");
  RemoteObjectEntity remote = remoteFile("a");
  remote.createdAt = folder.createdAt;
  // The text names the model although the value is an entity.
  EXPECT_EQ(toText(remote),
            "RemoteObjectModel(id: a, name: a.jpg, type: .jpg, url: https://files.example/a, createdAt: "
            "2024-05-06T07:08:09.010, status: NS, children: null)");
  PhotoSelectionProjectModel project;
  project.id = "p1";
  project.pin = "123456";
  // Empty texts print as nothing after the colon and empty trees as []. The count of unreadable
  // nodes is left out here, as it is in the stored form.
  EXPECT_EQ(
      project.toString(),
      "PhotoSelectionProjectModel(id: p1, name: , rawFiles: [], remoteFiles: [], exportFolderPath: , pin: 123456)");
}

}  // namespace
}  // namespace tarnovella
