// The changes to the photo-selection document's two trees, as the data source makes them in its
// transactions: adding raw references, removing them, merging uploaded nodes, pruning deleted ones.
#include <gtest/gtest.h>

#include "features/photo_selection/data/datasources/photo_selection_document.h"
#include "support/photo_selection_fixture.h"

namespace tarnovella {
namespace {

using testing::localFile;
using testing::localFolder;
using testing::remoteFile;
using testing::remoteFolder;

// A tree in a short text: "id" for a node, "id(child child)" for one with children, "id:STATUS" where the
// status is asked for.
QString shape(const CloudList& nodes, bool statuses = false) {
  QStringList parts;
  for (const CloudValue& element : nodes) {
    // Each element has to hold a map, since the pointer is dereferenced without a check; a list
    // with a null or a text in it cannot be given to shape().
    const CloudMap& node = *element.getIf<CloudMap>();
    QString part = storedNodeId(node);
    const CloudValue* status = node.lookup(CloudValue("status"));
    if (statuses && status && status->asString()) part += ":" + QString::fromStdString(*status->asString());
    const CloudValue* children = node.lookup(CloudValue("children"));
    // An empty list still prints its brackets, as in "empty()", while null children print the bare
    // id. That is how the expected texts tell an emptied folder from a file.
    if (children && children->getIf<CloudList>()) part += "(" + shape(*children->getIf<CloudList>(), statuses) + ")";
    parts << part;
  }
  return parts.join(' ');
}

// Gives a tree in the stored form that the functions under test work on. toMap takes the children
// along, so only the top nodes are converted here.
CloudList raw(std::initializer_list<LocalObjectEntity> nodes) {
  CloudList out;
  for (const LocalObjectEntity& node : nodes) out.push_back(toMap(node));
  return out;
}
CloudList remote(std::initializer_list<RemoteObjectEntity> nodes) {
  CloudList out;
  for (const RemoteObjectEntity& node : nodes) out.push_back(toMap(node));
  return out;
}

// Follows child indexes down from the top list: {0, 0, 0, 1} is the second child of the first node
// three levels down. The path must not be empty, and each index but the last must land on a node
// with a children list. The result refers into the given list and lives no longer than it.
const CloudMap& nodeIn(const CloudList& nodes, std::initializer_list<int> path) {
  const CloudList* list = &nodes;
  const CloudMap* node = nullptr;
  for (int index : path) {
    node = (*list)[index].getIf<CloudMap>();
    const CloudValue* children = node->lookup(CloudValue("children"));
    list = children ? children->getIf<CloudList>() : nullptr;
  }
  return *node;
}

TEST(PhotoSelectionDocument, RawFilesGoUnderTheirFolderAtAnyDepthOrAtTheTop) {
  const CloudList tree = raw({localFolder("f", {localFolder("g", {localFolder("h", {localFile("x")})})}),
                              localFile("y"), localFolder("empty", {})});
  LocalObjectEntity bare = localFolder("bare", {});
  // Null children, unlike the empty list of the folder "empty": the insertion has to make the list
  // first.
  bare.children = nullptr;
  const CloudList files = raw({localFile("n1"), localFile("n2")});
  const struct {
    const char* parent;
    const char* shape;
  } cases[] = {
      {"root", "f(g(h(x))) y empty() n1 n2"},
      {"h", "f(g(h(x n1 n2))) y empty()"},
      {"empty", "f(g(h(x))) y empty(n1 n2)"},
      {"unknown", "f(g(h(x))) y empty() n1 n2"},
  };
  // An unknown parent gives the same result as "root": the files land at the end of the top level
  // and are not lost. Under a folder that has children they follow those, so h(x) becomes h(x n1
  // n2).
  for (const auto& c : cases) EXPECT_EQ(shape(addRawFiles(tree, files, c.parent)), c.shape) << c.parent;
  EXPECT_EQ(shape(addRawFiles(raw({bare}), files, "bare")), "bare(n1 n2)");
  EXPECT_EQ(shape(addRawFiles({}, files, "root")), "n1 n2");
  // The maps go in as given.
  EXPECT_EQ(nodeIn(addRawFiles(tree, files, "h"), {0, 0, 0, 1}), toMap(localFile("n1")));
}

TEST(PhotoSelectionDocument, RemovingRawReferencesTakesSubtreesAtAnyDepthAndKeepsEmptiedFolders) {
  const CloudList tree = raw({localFolder("f", {localFolder("g", {localFile("x")}), localFile("s")}), localFile("y")});
  const struct {
    QStringList ids;
    const char* shape;
  } cases[] = {
      {{"g"}, "f(s) y"}, {{"x"}, "f(g() s) y"}, {{"x", "s", "y"}, "f(g())"}, {{"f"}, "y"}, {{"nothing"}, "f(g(x) s) y"},
  };
  // Removing x leaves g() in place, and removing x, s and y leaves f(g()). A folder goes only when
  // its own id is named, and then with all it holds.
  for (const auto& c : cases) EXPECT_EQ(shape(removeObjects(tree, c.ids)), c.shape) << c.ids.join(',').toStdString();
  EXPECT_EQ(removeObjects(tree, {"nothing"}), tree);
  // An element that is no map is refused with an exception, not skipped or kept.
  EXPECT_THROW(removeObjects(CloudList{CloudValue("x")}, {"x"}), std::invalid_argument);
}

TEST(PhotoSelectionDocument, MergingUploadedNodesUpdatesWhereTheyLieAndAddsOnlyWhatIsNew) {
  // A picked folder with a picked file and one that is not; a file deeper down; a file at the top.
  const CloudList stored = remote(
      {remoteFolder("F", {remoteFile("a", "C"), remoteFile("b", "NS"), remoteFolder("G", {remoteFile("x", "C")}, "C")},
                    "C"),
       remoteFile("t", "C")});
  // The stored t has status C and an address; this one brings NS and no address, so the merge has
  // to take the one and ignore the other.
  RemoteObjectEntity withoutUrl = remoteFile("t", "NS");
  withoutUrl.url.reset();
  const struct {
    const char* what;
    CloudList incoming;
    const char* shape;
  } cases[] = {
      {"a new file in the picked folder", remote({remoteFolder("F", {remoteFile("c")})}),
       "F:NS(a:C b:NS G:C(x:C) c:NS) t:C"},
      {"a new file two folders down", remote({remoteFolder("F", {remoteFolder("G", {remoteFile("y")})})}),
       "F:NS(a:C b:NS G:NS(x:C y:NS)) t:C"},
      {"a new file at the top", remote({remoteFile("n")}), "F:C(a:C b:NS G:C(x:C)) t:C n:NS"},
      {"a deeper id sent at the top", remote({remoteFile("x", "NS")}), "F:C(a:C b:NS G:C(x:NS)) t:C"},
      {"a deeper folder sent at the top", remote({remoteFolder("G", {remoteFile("y")})}),
       "F:C(a:C b:NS G:NS(x:C y:NS)) t:C"},
      {"one chain twice in a batch",
       remote({remoteFolder("F", {remoteFile("c")}), remoteFolder("F", {remoteFile("c")})}),
       "F:NS(a:C b:NS G:C(x:C) c:NS) t:C"},
      {"an empty tree", remote({remoteFolder("N", {remoteFile("n")})}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A null shape marks the merge into an empty tree, where the result must equal the batch
    // itself, key for key.
    if (!c.shape) {
      EXPECT_EQ(mergeRemoteNodes({}, c.incoming), c.incoming);
      continue;
    }
    // In the first case the incoming F carries NS, so F turns from C to NS, and c is appended
    // after G; a, b and G are not in the batch and keep their statuses. In the fourth, x is found
    // inside G and updated there, so no second x appears at the top.
    EXPECT_EQ(shape(mergeRemoteNodes(stored, c.incoming), true), c.shape);
  }

  // A node without an address never clears the stored one; other keys of a stored node stay.
  CloudList withExtra = stored;
  CloudMap top = *withExtra[1].getIf<CloudMap>();
  // A key the node types do not know. Reading a node into its type and writing it back would drop
  // it, so the merge has to work on the stored map itself.
  top.insert_or_assign("pickedAt", int64_t{42});
  withExtra[1] = top;
  // Taken as a copy, because the merged tree is a temporary that is gone after this statement.
  const CloudMap merged = nodeIn(mergeRemoteNodes(withExtra, remote({withoutUrl})), {1});
  EXPECT_EQ(*merged.lookup(CloudValue("url")), CloudValue("https://files.example/t"));
  EXPECT_EQ(*merged.lookup(CloudValue("status")), CloudValue("NS"));
  EXPECT_EQ(*merged.lookup(CloudValue("pickedAt")), CloudValue(int64_t{42}));
  // A stored file that becomes a folder gets a children list.
  EXPECT_EQ(shape(mergeRemoteNodes(remote({remoteFile("t")}), remote({remoteFolder("t", {remoteFile("u")})}))), "t(u)");
}

TEST(PhotoSelectionDocument, OnlyTheChainsOfFilesTheTreeDoesNotHoldYetAreLeftForTheMerge) {
  const CloudList stored = remote({remoteFolder("F", {remoteFolder("G", {remoteFile("x")})}), remoteFile("t")});
  // A file held at any depth, whether its chain comes whole, from a folder part-way down or without folders.
  const CloudList incoming =
      remote({remoteFolder("F", {remoteFolder("G", {remoteFile("x")})}), remoteFolder("G", {remoteFile("x")}),
              remoteFile("x"), remoteFile("t"), remoteFolder("F", {remoteFolder("G", {remoteFile("y")})}),
              remoteFolder("H", {remoteFile("t2")}), remoteFile("n")});
  // The first four chains end in x or t, which are held, and are dropped. F and G are held too but
  // stay as the way to y, and H stays for t2.
  EXPECT_EQ(shape(chainsOfNewFiles(stored, incoming)), "F(G(y)) H(t2) n");
  // Against an empty tree every file is new, and the batch comes back as it is, even with x in it
  // three times.
  EXPECT_EQ(chainsOfNewFiles({}, incoming), incoming);
}

TEST(PhotoSelectionDocument, PruningTakesTheNodesAndTheFoldersTheyLeaveEmpty) {
  const CloudList stored =
      remote({remoteFolder("F", {remoteFolder("G", {remoteFile("x")}), remoteFile("a")}),
              remoteFolder("H", {remoteFolder("I", {remoteFile("y")})}), remoteFolder("E", {}), remoteFile("t")});
  const struct {
    std::set<QString> ids;
    const char* shape;
  } cases[] = {
      {{"x"}, "F(a) H(I(y)) E() t"},    {{"y"}, "F(G(x) a) E() t"},     {{"x", "a"}, "H(I(y)) E() t"},
      {{"G", "t"}, "F(a) H(I(y)) E()"}, {{"E"}, "F(G(x) a) H(I(y)) t"}, {{}, "F(G(x) a) H(I(y)) E() t"},
  };
  // Taking y empties I, and that empties H, so both go; taking x removes G, but F stays for a. E
  // was empty before and goes only when its own id is named.
  for (const auto& c : cases) EXPECT_EQ(shape(pruneRemoteFiles(stored, c.ids)), c.shape);
  // Null children are passed over.
  CloudMap folder = toMap(remoteFolder("F", {remoteFile("a")}));
  // shape() cannot print a null, so the next check also needs the null child to be gone from the
  // result.
  folder.insert_or_assign("children", CloudList{CloudValue(), toMap(remoteFile("a"))});
  EXPECT_EQ(shape(pruneRemoteFiles(CloudList{folder}, {"b"})), "F(a)");
  // Once a is taken only the null remains, and a folder holding nothing else counts as empty.
  EXPECT_EQ(shape(pruneRemoteFiles(CloudList{folder}, {"a"})), "");
}

}  // namespace
}  // namespace tarnovella
