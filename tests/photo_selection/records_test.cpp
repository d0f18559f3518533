// The file-tree nodes and the photo-selection record: stored forms and reading rules, equality, hashes and
// text forms.
#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "core/bloc/text_form.h"
#include "support/photo_selection_fixture.h"

namespace tarnovella {
namespace {

using testing::at;
using testing::localFile;
using testing::localFolder;
using testing::remoteFile;
using testing::remoteFolder;

std::vector<std::string> keysOf(const CloudMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(*key.asString());
  return keys;
}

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

  EXPECT_EQ(keysOf(toMap(folder)), (std::vector<std::string>{"id", "name", "size", "type", "children", "localFilePath",
                                                             "createdAt", "updatedAt"}));
  EXPECT_EQ(keysOf(toMap(remote)),
            (std::vector<std::string>{"id", "name", "type", "url", "createdAt", "status", "children"}));
  EXPECT_EQ(keysOf(project.toMap()),
            (std::vector<std::string>{"id", "name", "rawFiles", "remoteFiles", "exportFolderPath", "pin"}));

  // A whole size is still a real number, times are integers, absent values are null.
  const CloudMap file = toMap(localFile("a", "a.jpg", 2048));
  EXPECT_EQ(*file.lookup(CloudValue("size")), CloudValue(2048.0));
  EXPECT_EQ(*file.lookup(CloudValue("createdAt")), CloudValue(int64_t{1'700'000'000'000}));
  EXPECT_TRUE(file.lookup(CloudValue("children"))->isNull());
  EXPECT_TRUE(toMap(remoteDir).lookup(CloudValue("url"))->isNull());
  EXPECT_TRUE(toMap(remote).lookup(CloudValue("children"))->isNull());
  EXPECT_EQ(toJson(remote),
            "{\"id\":\"a\",\"name\":\"a.jpg\",\"type\":\".jpg\",\"url\":\"https://files.example/a\","
            "\"createdAt\":1700000000000,\"status\":\"NS\",\"children\":null}");
  EXPECT_EQ(toJson(localFile("b", "b.jpg", 0)),
            "{\"id\":\"b\",\"name\":\"b.jpg\",\"size\":0.0,\"type\":\".jpg\",\"children\":null,"
            "\"localFilePath\":\"/photos/b.jpg\",\"createdAt\":1700000000000,\"updatedAt\":1700000000500}");
}

TEST(PhotoSelectionRecords, StoredMapsReadByTheRulesAndWriteBackAsStored) {
  const CloudMap file = toMap(localFile("a"));
  const CloudMap remote = toMap(remoteFile("r"));
  struct Case {
    const char* what;
    std::function<CloudMap()> stored;  // read as a local node, or as a remote one with `remoteNode`
    bool remoteNode = false;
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
         return with(file, {{"size", int64_t{0}}});
       },
       false, true, [](const CloudMap& back) { EXPECT_EQ(*back.lookup(CloudValue("size")), CloudValue(0.0)); }},
      {"children missing", [&] { return with(file, {}, {"children"}); }, false, true,
       [](const CloudMap& back) { EXPECT_TRUE(back.lookup(CloudValue("children"))->isNull()); }},
      {"a time before 1970",
       [&] {
         return with(file, {{"createdAt", int64_t{-86'400'123}}});
       },
       false, true,
       [](const CloudMap& back) {
         EXPECT_EQ(*back.lookup(CloudValue("createdAt")), CloudValue(int64_t{-86'400'123}));
       }},
      {"unknown keys are left behind",
       [&] {
         return with(file, {{"thumbnail", "x"}});
       },
       false, true, [&](const CloudMap& back) { EXPECT_EQ(back, file); }},
      {"no id", [&] { return with(file, {}, {"id"}); }, false, false},
      {"a size as text",
       [&] {
         return with(file, {{"size", "12"}});
       },
       false, false},
      {"a time as a real number",
       [&] {
         return with(file, {{"updatedAt", 1.5}});
       },
       false, false},
      {"a time beyond the date range",
       [&] {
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
      continue;
    }
    const CloudMap back = c.remoteNode ? toMap(remoteObjectFromMap(stored)) : toMap(localObjectFromMap(stored));
    c.check(back);
  }
}

TEST(PhotoSelectionRecords, TheRecordReadsMissingKeysAsEmptyAndFailsOnOneBadNode) {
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
  EXPECT_EQ(read.toMap(), project.toMap());
  // Records compare their trees element by element, and remote folders their children by the list: a record
  // read again is a new record once it holds a remote folder.
  EXPECT_EQ(*read.rawFiles, *project.rawFiles);
  EXPECT_NE(read, project);
  EXPECT_EQ(read.copyWith(), read);
  // A status of either case is a pick.
  EXPECT_TRUE((*(*read.remoteFiles)[0].children)[0].isPicked());
  EXPECT_FALSE((*read.remoteFiles)[0].isPicked());

  CloudMap badDeep = project.toMap();
  CloudList remote = *badDeep.lookup(CloudValue("remoteFiles"))->getIf<CloudList>();
  CloudMap folder = *remote[0].getIf<CloudMap>();
  folder.insert_or_assign("children", CloudList{with(toMap(remoteFile("a")), {}, {"status"})});
  remote[0] = folder;
  badDeep.insert_or_assign("remoteFiles", remote);
  for (const CloudMap& bad :
       {with(project.toMap(), {{"pin", int64_t{123456}}}), with(project.toMap(), {{"rawFiles", "x"}}),
        with(project.toMap(), {{"remoteFiles", CloudList{CloudValue(int64_t{1})}}}), badDeep}) {
    EXPECT_THROW(PhotoSelectionProjectModel::fromMap(bad), std::invalid_argument) << toJson(CloudValue(bad)).dump();
  }
}

TEST(PhotoSelectionRecords, LocalChildrenCompareByContentRemoteChildrenByTheirList) {
  const LocalObjectEntity local = localFolder("f", {localFile("a")});
  LocalObjectEntity sameContent = local;
  sameContent.children = makeNodeList(std::vector<LocalObjectEntity>{localFile("a")});
  EXPECT_EQ(local, sameContent);
  EXPECT_EQ(std::hash<LocalObjectEntity>()(local), std::hash<LocalObjectEntity>()(sameContent));
  EXPECT_EQ(local, LocalObjectModel(local));  // model and entity alike

  const RemoteObjectEntity remote = remoteFolder("f", {remoteFile("a")});
  RemoteObjectEntity sameContentRemote = remote;
  sameContentRemote.children = makeNodeList(std::vector<RemoteObjectEntity>{remoteFile("a")});
  EXPECT_NE(remote, sameContentRemote);
  EXPECT_EQ(remote, copyWith(remote, remote.children));
  EXPECT_EQ(std::hash<RemoteObjectEntity>()(remote),
            std::hash<RemoteObjectEntity>()(copyWith(remote, remote.children)));
  EXPECT_EQ(remote.toEntity().children->size(), 1u);
  EXPECT_NE(remote.toEntity().children, remote.children);  // a deep copy

  struct Change {
    const char* what;
    std::function<void(LocalObjectEntity&)> apply;
  };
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
    LocalObjectEntity other = local.toEntity();
    change.apply(other);
    EXPECT_NE(local, other) << change.what;
    distinct.insert(other);
  }
  EXPECT_EQ(distinct.size(), changes.size() + 1);
}

TEST(PhotoSelectionRecords, CopiesOfTheRecordShareItsTrees) {
  PhotoSelectionProjectModel project;
  project.rawFiles->push_back(localFile("a"));
  const PhotoSelectionProjectModel copy = project.copyWith("/exports");
  EXPECT_EQ(copy.exportFolderPath, "/exports");
  EXPECT_EQ(copy.rawFiles, project.rawFiles);
  EXPECT_EQ(copy.remoteFiles, project.remoteFiles);
  project.rawFiles->push_back(localFile("b"));
  EXPECT_EQ(copy.rawFiles->size(), 2u);
  EXPECT_NE(copy, project);  // the export folder differs
  EXPECT_EQ(copy.copyWith(""), project);
  EXPECT_EQ(copy.copyWith("").hashCode(), project.hashCode());
}

TEST(PhotoSelectionRecords, TextFormsNameTheModelAndEveryField) {
  LocalObjectEntity folder = localFolder("f", {localFile("a", "a.jpg", 10)});
  folder.createdAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
  folder.updatedAt = folder.createdAt;
  (*folder.children)[0].createdAt = folder.createdAt;
  (*folder.children)[0].updatedAt = folder.createdAt;
  EXPECT_EQ(toText(folder),
            "LocalObjectModel(id: f, name: f, size: 0.0, type: folder, children: [LocalObjectModel(id: a, name: a.jpg, "
            "size: 10.0, type: .jpg, children: null, localFilePath: /photos/a.jpg, createdAt: 2024-05-06T07:08:09.010, "
            "updatedAt: 2024-05-06T07:08:09.010)], localFilePath: /photos/f, createdAt: 2024-05-06T07:08:09.010, "
            "updatedAt: 2024-05-06T07:08:09.010)");
  RemoteObjectEntity remote = remoteFile("a");
  remote.createdAt = folder.createdAt;
  EXPECT_EQ(toText(remote),
            "RemoteObjectModel(id: a, name: a.jpg, type: .jpg, url: https://files.example/a, createdAt: "
            "2024-05-06T07:08:09.010, status: NS, children: null)");
  PhotoSelectionProjectModel project;
  project.id = "p1";
  project.pin = "123456";
  EXPECT_EQ(
      project.toString(),
      "PhotoSelectionProjectModel(id: p1, name: , rawFiles: [], remoteFiles: [], exportFolderPath: , pin: 123456)");
}

}  // namespace
}  // namespace tarnovella
