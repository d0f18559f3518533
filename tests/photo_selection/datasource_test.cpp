// The photo-selection data source, repository and use cases on the cloud stand-in: the record and its first
// start, raw references, uploads and their object names, the remote tree, deletes with failing storage,
// writers that overlap (this program's own and the web app's), and the document size limit.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <iostream>

#include "core/bloc/dev_log.h"
#include "core/cloud/document_size.h"
#include "support/image_makers.h"
#include "support/photo_selection_fixture.h"
#include "support/project_tree.h"

namespace tarnovella {
namespace {

using testing::localFile;
using testing::localFolder;
using testing::remoteFile;
using testing::remoteFolder;
using testing::run;

// Renders a node tree as one line so a whole tree can be compared in one EXPECT_EQ: siblings are
// parted by spaces and children follow in brackets, so folder F with files a and b reads "F(a b)".
// With statuses it reads "F:NS(a:C b:NS)". A node whose children list is there but empty gives
// "F()", which tells an emptied folder from a file without children.
QString shape(const CloudList& nodes, bool statuses = false) {
  QStringList parts;
  for (const CloudValue& element : nodes) {
    // Each entry must be a map with a text id. Both are dereferenced unchecked, so the helper
    // suits only trees the test knows to be well formed.
    const CloudMap& node = *element.getIf<CloudMap>();
    QString part = QString::fromStdString(*node.lookup(CloudValue("id"))->asString());
    const CloudValue* status = node.lookup(CloudValue("status"));
    if (statuses && status && status->asString()) part += ":" + QString::fromStdString(*status->asString());
    const CloudValue* children = node.lookup(CloudValue("children"));
    if (children && children->getIf<CloudList>()) part += "(" + shape(*children->getIf<CloudList>(), statuses) + ")";
    parts << part;
  }
  return parts.join(' ');
}

// Gives the keys in the map's own order, so a comparison with a vector checks the order of the
// fields as well as their names. The keys must be texts.
std::vector<std::string> keysOf(const CloudMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(*key.asString());
  return keys;
}

// Downloads an address while the event loop runs. A timeout or a failed request comes back as a
// marker text rather than a test failure, so the caller's EXPECT_EQ on the content shows which of
// the two happened.
QByteArray fetch(const QString& address) {
  QNetworkAccessManager nam;
  QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(address)));
  if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) return "<no answer>";
  const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray("<error>");
  reply->deleteLater();
  return body;
}

// Adds to the store fixture the helpers to seed records, to make files to upload and to wait for a
// write to be under way. GoogleTest builds a new fixture for each test, so no input file carries
// over from one test to the next.
class PhotoSelectionDatasource : public testing::PhotoSelectionStore {
 protected:
  // Stores a record directly, not through the use cases, so a test can also plant values they
  // would refuse, such as a text under "rawFiles".
  void putRecord(const QString& projectId, CloudMap extra = {}) {
    CloudMap data{{"id", projectId.toStdString()}, {"name", "Wedding"}, {"pin", "123456"}};
    // The extras go in last, so one with the key "id", "name" or "pin" replaces the default
    // instead of being dropped.
    for (const auto& [key, value] : extra) data.insert_or_assign(key, value);
    put(documentPath(projectId), std::move(data));
  }
  // Waits until the data source has read the document and sent its write of `key` (which a fault rule may
  // hold).
  bool writeSent(const DevLogCapture& log, const char* key, int count = 1) {
    // The wait keeps the event loop turning, which the pending call needs to get as far as its
    // write. It gives false after ten seconds. The count covers all lines since the capture began:
    // 2 means a second write in total, not two more.
    return QTest::qWaitFor(
        [&] {
          // The comma after the key keeps it from matching a longer key that starts with the same
          // letters.
          return log.lines().filter(QRegularExpression(QStringLiteral(": writing ") + key + ",")).size() >= count;
        },
        10000);
  }
  // The relative path may hold folders, which is how two inputs can share one file name. A failed
  // write is reported, but the test goes on with the path.
  QString file(const QString& relative, const QByteArray& bytes) {
    const QString path = inputs.filePath(relative);
    EXPECT_TRUE(testing::writeBytes(path, bytes));
    return path;
  }

  QTemporaryDir inputs;  // the files to upload
};

// --- the record and the first start ---

TEST_F(PhotoSelectionDatasource, TheFirstStartWritesIdPinAndNameAndEveryLaterStartReadsThatPin) {
  // The project document has a field besides the name, to show that the first start takes over the
  // name and nothing else.
  put("projects/p1", CloudMap{{"name", "Wedding"}, {"imageUrl", "x"}});
  const auto first = run(getPhotoSelectionProject->call("p1"));
  ASSERT_TRUE(first.isRight()) << first.left().message().toStdString();
  const CloudMap stored = read(documentPath("p1")).data;
  // Neither imageUrl nor empty file lists are stored. The empty trees seen below come from reading
  // a record that lacks those keys.
  EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"id", "pin", "name"}));
  EXPECT_EQ(*stored.lookup(CloudValue("name")), CloudValue("Wedding"));
  const QString pin = first.right().pin;
  // Six digits with no leading zero, so 100000 to 999999, held as a text.
  EXPECT_TRUE(QRegularExpression("^[1-9][0-9]{5}$").match(pin).hasMatch()) << pin.toStdString();
  EXPECT_EQ(first.right().id, "p1");
  EXPECT_TRUE(first.right().rawFiles->empty() && first.right().remoteFiles->empty());
  EXPECT_TRUE(first.right().exportFolderPath.isEmpty());

  const auto second = run(getPhotoSelectionProject->call("p1"));
  ASSERT_TRUE(second.isRight());
  EXPECT_EQ(second.right().pin, pin);
  // The whole document is compared, so a later start that rewrote any field would fail here even
  // if the pin stayed the same.
  EXPECT_EQ(read(documentPath("p1")).data, stored);
}

TEST_F(PhotoSelectionDatasource, RecordsAndProjectsThatReadOrFail) {
  // A complete node that the cases copy and then damage or alter, so each differs from a valid one
  // in a single field.
  const CloudMap node = toMap(localFile("a"));
  CloudMap wholeSize = node;
  // The size is stored as an integer here, to show that the reader does not insist on a
  // floating-point value.
  wholeSize.insert_or_assign("size", int64_t{4096});
  const struct {
    const char* what;
    std::function<void()> arrange;
    // Despite the word "start", the loop below compares the whole message.
    const char* failure;  // the start of the failure message; none when the record reads
    const char* name = "";
  } cases[] = {
      {"no project document", [] {}, nullptr, ""},
      {"a project name that is a number",
       [this] {
         put("projects/p1", CloudMap{{"name", int64_t{7}}});
       },
       "Failed to get project: The field \"name\" of the project document is not a text"},
      {"a stored pin that is a number",
       [this] {
         put(documentPath("p1"), CloudMap{{"id", "p1"}, {"pin", int64_t{123456}}});
       },
       "Failed to get project: The photo selection has a field \"pin\" that is not a text"},
      {"raw files that are no list",
       [this] {
         putRecord("p1", CloudMap{{"rawFiles", "a.jpg"}});
       },
       "Failed to get project: The photo selection has a field \"rawFiles\" that is not a list"},
      // A damaged node is only left out of its tree (the record tests cover how).
      {"a raw node without id",
       [&, this] {
         CloudMap bad = node;
         bad.erase(CloudValue("id"));
         putRecord("p1", CloudMap{{"rawFiles", CloudList{bad}}});
       },
       nullptr, "Wedding"},
      {"a whole size, as older records hold",
       [&, this] {
         putRecord("p1", CloudMap{{"rawFiles", CloudList{wholeSize}}});
       },
       nullptr, "Wedding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with neither document. A successful start leaves a record behind, and with
    // it the next case would read that record instead of the project document it arranges.
    run(db->doc(documentPath("p1")).remove());
    run(db->doc("projects/p1").remove());
    c.arrange();
    const auto result = run(getPhotoSelectionProject->call("p1"));
    if (c.failure) {
      ASSERT_TRUE(result.isLeft());
      EXPECT_TRUE(result.left().is<ServerFailure>());
      EXPECT_EQ(result.left().message(), QString::fromUtf8(c.failure));
      continue;
    }
    ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
    // The case without a project document still succeeds, with an empty name.
    EXPECT_EQ(result.right().name, QString::fromUtf8(c.name));
  }
  // This reads what the last case of the table left behind, so the whole-size case has to stay
  // last.
  EXPECT_EQ(run(getPhotoSelectionProject->call("p1")).right().rawFiles->at(0).size, 4096.0);
}

TEST_F(PhotoSelectionDatasource, TwoFirstStartsAtOnceLeaveOnePin) {
  put("projects/p1", CloudMap{{"name", "Wedding"}});
  DevLogCapture log;
  // Both calls are started before either is waited for, so the two can overlap. They go to the
  // data source itself, below the use case.
  auto one = watch(datasource->getPhotoSelectionProject("p1"));
  auto two = watch(datasource->getPhotoSelectionProject("p1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return one.isDone() && two.isDone(); }, 10000));
  ASSERT_TRUE(one.value().isRight() && two.value().isRight());
  // Both saw no record and both tried to create it; the second read the first one's.
  EXPECT_TRUE(log.contains("photo_selection/p1 was created meanwhile; reading that one"))
      << log.lines().join('\n').toStdString();
  // The pins must match each other and the stored one. Had the losing call returned the pin it
  // drew for itself, its caller would hold one that the record does not.
  EXPECT_EQ(one.value().right().pin, two.value().right().pin);
  EXPECT_EQ(*read(documentPath("p1")).data.lookup(CloudValue("pin")),
            CloudValue(one.value().right().pin.toStdString()));
}

// --- raw references ---

TEST_F(PhotoSelectionDatasource, RawReferencesGoToTheTopOrUnderAFolderThreeLevelsDown) {
  // exportFolderPath is there as a field that adding raw files must leave alone.
  putRecord("p1", CloudMap{{"exportFolderPath", "/exports"}});
  // Taken before the first write, so it has no rawFiles key. That key is erased from the later
  // copy before the two are compared.
  const CloudMap before = read(documentPath("p1")).data;
  ASSERT_TRUE(run(createRawFileReferences->call(
                      "p1", {localFolder("f", {localFolder("g", {localFolder("h", {localFile("x")})})})}, "root"))
                  .isRight());
  // The parent is named by its id alone. "h" lies at the third level, so the search has to go down
  // through f and g, and the new files follow x, which is already there.
  ASSERT_TRUE(run(createRawFileReferences->call("p1", {localFile("y"), localFile("z")}, "h")).isRight());
  ASSERT_TRUE(run(createRawFileReferences->call("p1", {localFile("t")}, "root")).isRight());
  EXPECT_EQ(shape(storedList("p1", "rawFiles")), "f(g(h(x y z))) t");
  CloudMap after = read(documentPath("p1")).data;
  after.erase(CloudValue("rawFiles"));
  EXPECT_EQ(after, before);  // the other keys are untouched
  // Compares every field of a node after its way through the store, where the shape above shows
  // only ids. Index 1 is t, since f is the first node at the top.
  EXPECT_EQ((*stored("p1").rawFiles)[1], localFile("t"));

  // A missing record gets the key alone.
  ASSERT_TRUE(run(createRawFileReferences->call("p2", {localFile("a")}, "root")).isRight());
  EXPECT_EQ(keysOf(read(documentPath("p2")).data), std::vector<std::string>{"rawFiles"});
}

TEST_F(PhotoSelectionDatasource, RemovingRawReferencesTakesAFolderTwoLevelsDownWithItsSubtree) {
  putRecord("p1");
  ASSERT_TRUE(
      run(createRawFileReferences->call(
              "p1", {localFolder("f", {localFolder("g", {localFile("x")}), localFile("s")}), localFile("y")}, "root"))
          .isRight());
  // The folder is passed without children, yet x disappears with it: nodes are matched by id, and
  // the stored subtree goes with its folder whatever the argument lists.
  ASSERT_TRUE(run(deleteRawFileReferences->call("p1", {localFolder("g", {})})).isRight());
  EXPECT_EQ(shape(storedList("p1", "rawFiles")), "f(s) y");
  // An id that is not in the tree is no error and leaves the tree as it was.
  ASSERT_TRUE(run(deleteRawFileReferences->call("p1", {localFile("nothing")})).isRight());
  EXPECT_EQ(shape(storedList("p1", "rawFiles")), "f(s) y");

  // A record without raw files gets an empty list; a missing record nothing at all.
  putRecord("p2");
  ASSERT_TRUE(run(deleteRawFileReferences->call("p2", {localFile("a")})).isRight());
  EXPECT_EQ(*read(documentPath("p2")).data.lookup(CloudValue("rawFiles")), CloudValue(CloudList{}));
  ASSERT_TRUE(run(deleteRawFileReferences->call("p3", {localFile("a")})).isRight());
  EXPECT_FALSE(read(documentPath("p3")).exists);

  // A stored tree that is not a list is refused, and the record stays.
  putRecord("p4", CloudMap{{"rawFiles", "broken"}});
  const auto refused = run(deleteRawFileReferences->call("p4", {localFile("a")}));
  ASSERT_TRUE(refused.isLeft());
  EXPECT_EQ(refused.left().message(), "Failed to delete raw files: The field \"rawFiles\" is not a list");
  EXPECT_EQ(*read(documentPath("p4")).data.lookup(CloudValue("rawFiles")), CloudValue("broken"));
}

TEST_F(PhotoSelectionDatasource, RemovingAndAddingRawReferencesAtOnceKeepsBoth) {
  putRecord("p1");
  ASSERT_TRUE(run(createRawFileReferences->call("p1", {localFile("a"), localFile("b")}, "root")).isRight());
  DevLogCapture log;
  // Holds back the next commit, so the removal has read a tree of a and b but cannot finish its
  // write while another call changes the record.
  faults().hangNext("commit", 1);
  auto removing = watch(deleteRawFileReferences->call("p1", {localFile("a")}));
  ASSERT_TRUE(writeSent(log, "rawFiles"));
  ASSERT_TRUE(run(createRawFileReferences->call("p1", {localFile("c")}, "root")).isRight());
  // Proves that the two calls really overlapped. If the removal had already finished, the result
  // below would say nothing about concurrent writers.
  EXPECT_FALSE(removing.isDone());
  faults().releaseHung();
  ASSERT_TRUE(QTest::qWaitFor([&] { return removing.isDone(); }, 10000));
  ASSERT_TRUE(removing.value().isRight()) << removing.value().left().message().toStdString();
  // Both changes must show. Writing the tree computed from the first read would give "b" and lose
  // c.
  EXPECT_EQ(shape(storedList("p1", "rawFiles")), "b c");
}

// --- the remote tree ---

TEST_F(PhotoSelectionDatasource, RecordingUploadsMergesIntoTheStoredTree) {
  putRecord("p1");
  ASSERT_TRUE(
      run(createRemoteFiles->call("p1", {remoteFolder("F", {remoteFolder("G", {remoteFile("x")})}), remoteFile("t")}))
          .isRight());
  // The customer picks the folder and a file in it.
  CloudList picked = storedList("p1", "remoteFiles");
  // The node is copied out, changed and put back, because the edit is made on the copy and does
  // not reach the list by itself.
  CloudMap folder = *picked[0].getIf<CloudMap>();
  folder.insert_or_assign("status", "C");
  picked[0] = folder;
  run(peer->doc(documentPath("p1")).update(CloudMap{{"remoteFiles", picked}}));

  // The same folder and file are given twice in one call, so repeats within the argument have to
  // merge just as those against the stored tree do.
  ASSERT_TRUE(run(createRemoteFiles->call("p1", {remoteFolder("F", {remoteFolder("G", {remoteFile("y")})}),
                                                 remoteFolder("F", {remoteFolder("G", {remoteFile("y")})})}))
                  .isRight());
  // y joins x inside the existing G and appears once. F was picked as "C" and falls back to "NS"
  // because its contents grew.
  EXPECT_EQ(shape(storedList("p1", "remoteFiles"), true), "F:NS(G:NS(x:NS y:NS)) t:NS");
  const PhotoSelectionProjectModel record = stored("p1");
  // The path is F, then G, then its second child, y. The address has to survive the merge, and the
  // shape does not show it.
  EXPECT_EQ((*(*(*record.remoteFiles)[0].children)[0].children)[1].url, "https://files.example/y");
}

// A write of files recorded already (tried again after an answer that was lost, or recorded meanwhile from the
// notes of unrecorded uploads) changes nothing: the customer's picks of them and of their folders stay.
TEST_F(PhotoSelectionDatasource, RecordingFilesRecordedAlreadyChangesNothingAndKeepsThePicks) {
  putRecord("p1");
  ASSERT_TRUE(
      run(createRemoteFiles->call("p1", {remoteFolder("F", {remoteFolder("G", {remoteFile("x")})}), remoteFile("t")}))
          .isRight());
  CloudList picked = storedList("p1", "remoteFiles");
  // Picks both top nodes, F and t, but neither G nor x, so the check below can tell which statuses
  // the repeated write touched.
  for (CloudValue& top : picked) {
    CloudMap node = *top.getIf<CloudMap>();
    node.insert_or_assign("status", "C");
    top = node;
  }
  run(peer->doc(documentPath("p1")).update(CloudMap{{"remoteFiles", picked}}));
  ASSERT_EQ(shape(storedList("p1", "remoteFiles"), true), "F:C(G:NS(x:NS)) t:C");

  // The same id with a different address, to show that a node recorded already wins over the one
  // passed in.
  RemoteObjectEntity again = remoteFile("t");
  again.url = QStringLiteral("https://files.example/t-again");
  ASSERT_TRUE(run(createRemoteFiles->call("p1", {remoteFolder("F", {remoteFolder("G", {remoteFile("x")})}), again,
                                                 remoteFolder("F", {remoteFile("n")})}))
                  .isRight());
  // Only n is new: F takes it and reads "NS" again; t keeps its pick and its address.
  EXPECT_EQ(shape(storedList("p1", "remoteFiles"), true), "F:NS(G:NS(x:NS) n:NS) t:C");
  EXPECT_EQ((*stored("p1").remoteFiles)[1].url, "https://files.example/t");
}

TEST_F(PhotoSelectionDatasource, APickTheWebAppWritesWhileUploadsAreRecordedIsKept) {
  putRecord("p1");
  ASSERT_TRUE(run(createRemoteFiles->call("p1", {remoteFolder("F", {remoteFile("a"), remoteFile("b")})})).isRight());
  DevLogCapture log;
  // Makes the gap between the read and the write long enough for the peer's change to land in it.
  faults().hangNext("commit", 1);
  auto recording = watch(createRemoteFiles->call("p1", {remoteFolder("F", {remoteFile("c")})}));
  ASSERT_TRUE(writeSent(log, "remoteFiles"));
  // Between the data source's read and its write, the customer picks "a" (the web app writes the whole list).
  CloudList picked = storedList("p1", "remoteFiles");
  // The change to "a" is made from the inside out: each level is copied, altered and assigned back
  // into its parent, ending with the list itself.
  CloudMap folder = *picked[0].getIf<CloudMap>();
  CloudList children = *folder.lookup(CloudValue("children"))->getIf<CloudList>();
  CloudMap a = *children[0].getIf<CloudMap>();
  a.insert_or_assign("status", "C");
  children[0] = a;
  folder.insert_or_assign("children", children);
  picked[0] = folder;
  // Merging replaces the remoteFiles list as a whole and leaves the record's other fields in
  // place.
  run(peer->doc(documentPath("p1")).set(CloudMap{{"remoteFiles", picked}}, SetOptions{.merge = true}));
  faults().releaseHung();
  ASSERT_TRUE(QTest::qWaitFor([&] { return recording.isDone(); }, 10000));
  ASSERT_TRUE(recording.value().isRight()) << recording.value().left().message().toStdString();
  // a keeps the customer's "C" while c is added. A write based on the earlier read would have
  // turned a back to "NS".
  EXPECT_EQ(shape(storedList("p1", "remoteFiles"), true), "F:NS(a:C b:NS c:NS)");
  EXPECT_TRUE(writeSent(log, "remoteFiles", 2));  // it ran again on what the web app wrote
}

// --- objects ---

TEST_F(PhotoSelectionDatasource, SameNamedFilesOfTwoFoldersGetObjectsOfTheirOwn) {
  const QString first = file("DCIM/100/IMG_0001.jpg", "first photo");
  const QString second = file("DCIM/101/IMG_0001.jpg", "second photo");
  const auto a = run(uploadRawFile->call("p1", {{"n1", first}}));
  const auto b = run(uploadRawFile->call("p1", {{"n2", second}}));
  ASSERT_TRUE(a.isRight() && b.isRight());
  ASSERT_EQ(a.right().size(), 1);
  ASSERT_NE(a.right()[0], b.right()[0]);
  EXPECT_EQ(fetch(a.right()[0]), "first photo");
  EXPECT_EQ(fetch(b.right()[0]), "second photo");
  // The object name is the node id followed by the file name, so equal file names do not collide.
  // The numbers are the byte counts of the contents: 11 for "first photo" and 12 for "second
  // photo".
  EXPECT_EQ(testing::ProjectTree::read({}, "p1").objects,
            (std::map<QString, qint64>{{"n1/IMG_0001.jpg", 11}, {"n2/IMG_0001.jpg", 12}}));

  // Uploading one node again reuses its object (a retry); the other node keeps its own.
  const auto again = run(uploadRawFile->call("p1", {{"n1", first}}));
  ASSERT_TRUE(again.isRight());
  // The address is the same too, so one recorded after the first upload still holds after a retry.
  EXPECT_EQ(again.right(), a.right());
  EXPECT_EQ(testing::ProjectTree::read({}, "p1").objects.size(), 2u);

  // Deleting one leaves the other.
  RemoteObjectEntity one = remoteFile("n1");
  one.name = "IMG_0001.jpg";
  one.url = a.right()[0];
  const auto deleted = run(deleteRemoteFiles->call("p1", {one}));
  ASSERT_TRUE(deleted.isRight());
  EXPECT_EQ(deleted.right().undeletedCount, 0);
  EXPECT_EQ(testing::ProjectTree::read({}, "p1").objects, (std::map<QString, qint64>{{"n2/IMG_0001.jpg", 12}}));
  EXPECT_EQ(fetch(b.right()[0]), "second photo");
}

TEST_F(PhotoSelectionDatasource, UploadsGiveReusedAddressesFirstAndFailWithTheirPrefix) {
  const QString x = file("x.jpg", "x");
  const QString y = file("y.pdf", "y");
  const auto stored = run(uploadRawFile->call("p1", {{"nx", x}}));
  ASSERT_TRUE(stored.isRight());
  // ny is asked for first, but nx is stored already and its address comes back first. The answer
  // therefore does not follow the order of the request, and a caller must not pair the two by
  // index.
  const auto both = run(uploadRawFile->call("p1", {{"ny", y}, {"nx", x}}));
  ASSERT_TRUE(both.isRight());
  ASSERT_EQ(both.right().size(), 2);
  EXPECT_EQ(both.right()[0], stored.right()[0]);
  EXPECT_EQ(fetch(both.right()[1]), "y");

  const struct {
    const char* what;
    std::function<void()> arrange;
    RawFileUpload upload;
    // Only the start of the message is compared, since for some cases the rest is left open.
    const char* failure;
  } cases[] = {
      {"a node id that is no name",
       [] {},
       {"../p2", x},
       "Failed to upload files: Exception: \"../p2\" cannot be part of an object name"},
      {"a file that is not there", [] {}, {"nz", "/nowhere/z.jpg"}, "Failed to upload files: "},
      {"a refused upload", [] { faults().cutUploadsAfter(0, "unauthorized"); }, {"nw", x}, "Failed to upload files: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto result = run(uploadRawFile->call("p1", {c.upload}));
    ASSERT_TRUE(result.isLeft());
    EXPECT_TRUE(result.left().message().startsWith(QString::fromUtf8(c.failure)))
        << result.left().message().toStdString();
    // Takes away what the case armed, so a refused upload cannot spill into later steps.
    faults().clear();
  }
  // Still just the objects of nx and ny: none of the failed uploads left anything behind.
  EXPECT_EQ(testing::ProjectTree::read({}, "p1").objects.size(), 2u);
}

// --- deleting remote files ---

TEST_F(PhotoSelectionDatasource, DeletingRemoteFilesPrunesEmptiedFoldersAndNamesWhatStayedStored) {
  putRecord("p1");
  QStringList addresses;
  // Each file holds its own id as content, so every object is one byte long, and all share the
  // name IMG.jpg. Only the node id in the object name keeps them apart.
  for (const char* id : {"a", "b", "c", "d"}) {
    const auto url = run(uploadRawFile->call("p1", {{id, file(QString(id) + "/IMG.jpg", id)}}));
    ASSERT_TRUE(url.isRight());
    addresses << url.right()[0];
  }
  // Describes an uploaded object as a tree node. The index must be the position of that id in the
  // upload loop, or the node would carry another file's address.
  const auto node = [&](const char* id, int index) {
    RemoteObjectEntity n = remoteFile(id);
    n.name = "IMG.jpg";
    n.url = addresses[index];
    return n;
  };
  ASSERT_TRUE(run(createRemoteFiles->call("p1", {remoteFolder("F", {remoteFolder("G", {node("a", 0)}), node("b", 1)}),
                                                 node("c", 2), node("d", 3)}))
                  .isRight());
  // "a"'s object is gone already; "c" cannot be deleted at all; "d" only by its name.
  run(store->ref("projects/p1/a/IMG.jpg").remove());
  // Fails every attempt on c, by address and by name, so its object must end up in the result as
  // undeleted.
  faults().failNext({"delete", "projects/p1/c"}, cloud::FaultInjector::kAlways, "unavailable");
  // Fails once only: the delete by address uses up the fault, and the fallback by object name then
  // succeeds.
  faults().failNext({"delete", "projects/p1/d"}, 1, "unavailable");

  DevLogCapture log;
  const auto result =
      run(deleteRemoteFiles->call("p1", {node("a", 0), node("c", 2), node("d", 3), remoteFolder("G", {})}));
  ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
  // Only c counts as left behind. The object of a was gone beforehand, and the folder G never had
  // one, so neither is reported although their deletes fail.
  EXPECT_EQ(result.right(), (RemoteFilesDeletion{1, {"projects/p1/c/IMG.jpg"}}));
  // Emptied folders go with their last file; a folder with another child stays.
  EXPECT_EQ(shape(storedList("p1", "remoteFiles")), "F(b)");
  EXPECT_EQ(testing::ProjectTree::read({}, "p1").objects,
            (std::map<QString, qint64>{{"b/IMG.jpg", 1}, {"c/IMG.jpg", 1}}));
  // The fallback tries the plain name and a "compressed_" variant. The folder G is tried as well,
  // as projects/p1/G/G, and that failure is logged without affecting the result.
  for (const char* line :
       {"Could not delete by URL for IMG.jpg: ", "Fallback delete failed for projects/p1/c/IMG.jpg: ",
        "Fallback delete failed for projects/p1/c/compressed_IMG.jpg: ",
        "Deleted storage fallback path projects/p1/d/IMG.jpg", "Fallback delete failed for projects/p1/G/G: "}) {
    EXPECT_FALSE(log.lines().filter(QString::fromUtf8(line)).isEmpty()) << line;
  }
  // No line shows an address with its token.
  for (const QString& address : addresses) {
    const QString token = QUrlQuery(QUrl(address)).queryItemValue("token");
    EXPECT_TRUE(log.lines().filter(token).isEmpty());
  }
}

TEST_F(PhotoSelectionDatasource, AnAddressOfAnotherProjectIsNeverDeletedByIt) {
  const auto other = run(uploadRawFile->call("p2", {{"n", file("n/IMG.jpg", "theirs")}}));
  ASSERT_TRUE(other.isRight());
  putRecord("p1");
  RemoteObjectEntity node = remoteFile("n");
  node.name = "IMG.jpg";
  // The node belongs to p1 but points at an object of p2, so following the address blindly would
  // delete the other project's file.
  node.url = other.right()[0];
  ASSERT_TRUE(run(createRemoteFiles->call("p1", {node})).isRight());
  const auto result = run(deleteRemoteFiles->call("p1", {node}));
  ASSERT_TRUE(result.isRight());
  EXPECT_EQ(result.right().undeletedCount, 0);  // nothing of this project was stored under it
  EXPECT_EQ(fetch(other.right()[0]), "theirs");
  // The node itself still leaves the tree; only the foreign object is spared.
  EXPECT_TRUE(storedList("p1", "remoteFiles").empty());
}

TEST_F(PhotoSelectionDatasource, AFailedTreeWriteLeavesTheDocumentAndTheObjectsAndSaysSo) {
  putRecord("p1");
  const auto url = run(uploadRawFile->call("p1", {{"a", file("a/a.jpg", "a")}}));
  ASSERT_TRUE(url.isRight());
  RemoteObjectEntity a = remoteFile("a");
  a.url = url.right()[0];
  ASSERT_TRUE(run(createRemoteFiles->call("p1", {a})).isRight());
  const CloudMap before = read(documentPath("p1")).data;
  // One failure for each of the two calls below. Each call uses up exactly one, so if either tried
  // its commit again after "unavailable", this test would no longer see both fail.
  faults().failNext("commit", 2, "unavailable");
  DevLogCapture log;
  const auto created = run(createRemoteFiles->call("p1", {remoteFile("b")}));
  const auto deleted = run(deleteRemoteFiles->call("p1", {a}));
  ASSERT_TRUE(created.isLeft() && deleted.isLeft());
  EXPECT_TRUE(created.left().message().startsWith("Failed to create remote files: "))
      << created.left().message().toStdString();
  EXPECT_TRUE(deleted.left().message().startsWith("Failed to delete remote files: "));
  // The pattern asks for a line break after the message, so the log entry must continue beyond the
  // error text.
  EXPECT_FALSE(log.lines().filter(QRegularExpression("^createRemoteFiles error: .*\n")).isEmpty());
  EXPECT_FALSE(log.lines().filter(QRegularExpression("^deleteRemoteFile error: .*\n")).isEmpty());
  EXPECT_EQ(read(documentPath("p1")).data, before);
  // The node still there keeps its object.
  EXPECT_EQ(testing::ProjectTree::read({}, "p1").objects, (std::map<QString, qint64>{{"a/a.jpg", 1}}));
}

// --- the size of the document ---

TEST_F(PhotoSelectionDatasource, AWriteThatWouldPassTheLimitIsRefusedAndTheRecordStillOpens) {
  putRecord("p1");
  int photos = 0;
  // The numbers are padded with zeros, so ids and names have a fixed length and each node takes
  // the same space up to photo 9999.
  const auto photo = [&](int n) {
    LocalObjectEntity node = localFile(QStringLiteral("1b4e28ba-2fa1-11d2-883f-%1").arg(n, 12, 10, QChar('0')),
                                       QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QChar('0')), 4'718'592);
    node.localFilePath = "/home/studio/Documents/tarno-vella/projects/p1/Wedding/Ceremony/" + node.name;
    return node;
  };
  // The record is stored a few photos short of the limit at once, then grown photo by photo through the data
  // source until a write is refused.
  const QString path = documentPath("p1");
  CloudMap data = read(path).data;
  CloudList raw;
  // The record has no rawFiles field yet, so the space for its key and for the list around the
  // nodes is added by hand.
  qint64 size = storedDocumentSize(path, data) + storedValueSize(CloudValue("rawFiles")) + 1;
  // Adds nodes while the next one still fits. A document of exactly the limit is allowed.
  while (size + storedValueSize(toMap(photo(photos))) <= kMaxDocumentStoredSize) {
    size += storedValueSize(toMap(photo(photos)));
    raw.push_back(toMap(photo(photos++)));
  }
  // The predicted capacity. The growing loop below must reach the same number through the data
  // source.
  const int fit = photos;
  // Leaves room for three photos, so the loop sees three writes accepted before the refusal
  // without storing over a thousand one at a time.
  for (int i = 0; i < 3; ++i) raw.pop_back();
  photos -= 3;
  data.insert_or_assign("rawFiles", raw);
  ASSERT_LE(storedDocumentSize(path, data), kMaxDocumentStoredSize);
  put(path, data);
  QString refusal;
  for (;;) {
    const CloudMap before = read(path).data;
    const auto result = run(createRawFileReferences->call("p1", {photo(photos)}, "root"));
    if (result.isLeft()) {
      refusal = result.left().message();
      // A refused write must change nothing, not even part of the list.
      EXPECT_EQ(read(path).data, before);
      break;
    }
    ++photos;
    // Ends the loop if the limit is never enforced; without it the test would go on adding photos.
    ASSERT_LE(photos, fit);
  }
  EXPECT_EQ(photos, fit);
  std::cout << "A project holds " << photos << " raw photos before its record reaches the 1 MiB limit\n";
  EXPECT_GT(photos, 1000);
  EXPECT_EQ(refusal, QStringLiteral("Failed to save raw files: Exception: The photo selection of project p1 would take "
                                    "%1 bytes, over the limit of 1048576 bytes (1 MiB) for one document; nothing was "
                                    "written")
                         .arg(storedDocumentSize("photo_selection/p1", [&] {
                           // Rebuilds the document as the refused write would have left it, so the
                           // byte count in the message has to be exact and not merely over the
                           // limit. Reading it back works because the refusal left the stored
                           // record unchanged.
                           CloudMap data = read(documentPath("p1")).data;
                           CloudList raw = storedList("p1", "rawFiles");
                           raw.push_back(toMap(photo(photos)));
                           data.insert_or_assign("rawFiles", raw);
                           return data;
                         }())));
  // The others' writes are refused the same way, each with its own prefix.
  const auto remote = run(createRemoteFiles->call("p1", {remoteFolder("F", {remoteFile(photo(photos).id)})}));
  ASSERT_TRUE(remote.isLeft());
  EXPECT_TRUE(remote.left().message().startsWith(
      "Failed to create remote files: Exception: The photo selection of project p1"));
  const auto opened = run(getPhotoSelectionProject->call("p1"));
  ASSERT_TRUE(opened.isRight()) << opened.left().message().toStdString();
  // A full record opens with every accepted photo and without the refused one.
  EXPECT_EQ(int(opened.right().rawFiles->size()), photos);
}

}  // namespace
}  // namespace tarnovella
