/*
 * Edits the two node trees of a photo-selection record, lists of maps that nest through
 * "children". Nodes are matched by the text storedNodeId makes of their ids, except in
 * removeObjects, which compares stored texts directly. Adding and merging copy the whole list
 * first and then change that copy in place by recursion; removing and pruning build a new list
 * from what stays. For an upload, chainsOfNewFiles first picks the chains still to be recorded,
 * and mergeRemoteNodes then folds those into the tree.
 */
#include "features/photo_selection/data/datasources/photo_selection_document.h"

#include <stdexcept>
#include <string>

namespace tarnovella {
namespace {

const CloudValue kId("id");
const CloudValue kChildren("children");
const CloudValue kType("type");

// `tree` only names the list in the exception's text.
CloudMap& nodeAt(CloudValue& element, const char* tree) {
  CloudMap* map = element.getIf<CloudMap>();
  if (!map) throw std::invalid_argument(std::string("A node of \"") + tree + "\" is not a map");
  return *map;
}
const CloudMap& nodeAt(const CloudValue& element, const char* tree) {
  const CloudMap* map = element.getIf<CloudMap>();
  if (!map) throw std::invalid_argument(std::string("A node of \"") + tree + "\" is not a map");
  return *map;
}

// Children that are missing or not a list both give nullptr, so the walks treat such a node as a
// leaf.
CloudList* childrenOf(CloudMap& node) {
  auto found = node.find(kChildren);
  return found == node.end() ? nullptr : found->second.getIf<CloudList>();
}
const CloudList* childrenOf(const CloudMap& node) {
  const CloudValue* value = node.lookup(kChildren);
  return value ? value->getIf<CloudList>() : nullptr;
}

// --- raw tree ---

bool appendUnder(CloudList& nodes, const CloudList& files, const QString& parentId) {
  for (CloudValue& element : nodes) {
    CloudMap& node = nodeAt(element, "rawFiles");
    if (storedNodeId(node) == parentId) {
      // Starting from an empty list lets a node without usable children take the files too.
      CloudList children;
      if (const CloudList* existing = childrenOf(node)) children = *existing;
      children.insert(children.end(), files.begin(), files.end());
      node.insert_or_assign(kChildren, std::move(children));
      return true;
    }
    if (CloudList* children = childrenOf(node)) {
      if (appendUnder(*children, files, parentId)) return true;
    }
  }
  return false;
}

// --- remote tree ---

bool holdsId(const CloudList& nodes, const QString& id) {
  for (const CloudValue& element : nodes) {
    const CloudMap& node = nodeAt(element, "remoteFiles");
    if (storedNodeId(node) == id) return true;
    if (const CloudList* children = childrenOf(node); children && holdsId(*children, id)) return true;
  }
  return false;
}

// Looks for the id in this list first, then below it, and appends only when neither holds it. With
// A > B stored, merging A > B > c finds A, then B among A's children, and appends c to B's.
void mergeInto(CloudList& nodes, const CloudMap& incoming) {
  const QString id = storedNodeId(incoming);
  for (CloudValue& element : nodes) {
    CloudMap& found = nodeAt(element, "remoteFiles");
    if (storedNodeId(found) != id) continue;
    for (const char* key : {"name", "type", "url", "createdAt", "status"}) {
      const CloudValue* value = incoming.lookup(CloudValue(key));
      if (value && !value->isNull()) found.insert_or_assign(key, *value);
    }
    if (const CloudList* children = childrenOf(incoming)) {
      // The list must exist before it is dereferenced; children of another kind are replaced by an
      // empty list here.
      if (!childrenOf(found)) found.insert_or_assign(kChildren, CloudList());
      CloudList& own = *childrenOf(found);
      for (const CloudValue& child : *children) mergeInto(own, nodeAt(child, "remoteFiles"));
    }
    return;
  }
  // Descends one level per call until the id is in the list at hand, where the loop above updates
  // it.
  for (CloudValue& element : nodes) {
    CloudList* children = childrenOf(nodeAt(element, "remoteFiles"));
    if (children && holdsId(*children, id)) {
      mergeInto(*children, incoming);
      return;
    }
  }
  // In a nested call only this folder's subtree was searched, so a node of the same id elsewhere
  // in the tree is not noticed.
  nodes.push_back(incoming);
}

// Nothing when the node goes.
std::optional<CloudMap> pruned(const CloudMap& node, const std::set<QString>& ids) {
  if (ids.contains(storedNodeId(node))) return std::nullopt;
  const CloudList* children = childrenOf(node);
  // Returning here keeps files and folders that were already empty from counting as emptied.
  if (!children || children->empty()) return node;
  CloudList kept;
  for (const CloudValue& child : *children) {
    if (child.isNull()) continue;
    if (auto rest = pruned(nodeAt(child, "remoteFiles"), ids)) kept.push_back(std::move(*rest));
  }
  // Emptiness passes upwards: if c is the only node in B and B the only one in A, pruning c
  // removes all three.
  if (kept.empty()) return std::nullopt;
  CloudMap copy = node;
  copy.insert_or_assign(kChildren, std::move(kept));
  return copy;
}

}  // namespace

QString storedNodeId(const CloudMap& node) {
  const CloudValue* id = node.lookup(kId);
  if (!id) return {};
  if (const std::string* text = id->asString()) return QString::fromStdString(*text);
  // An integer 7 and the text "7" thus count as the same id.
  if (const std::optional<int64_t> number = id->asInteger()) return QString::number(*number);
  if (id->isNull()) return {};
  return QString::fromStdString(engine::toDebugString(*id));
}

CloudList addRawFiles(const CloudList& rawFiles, const CloudList& files, const QString& parentFolderId) {
  CloudList out = rawFiles;
  // A false result means nothing was changed, so the files are added exactly once.
  if (!appendUnder(out, files, parentFolderId)) out.insert(out.end(), files.begin(), files.end());
  return out;
}

CloudList removeObjects(const CloudList& rawFiles, const QStringList& ids) {
  CloudList kept;
  for (const CloudValue& element : rawFiles) {
    const CloudMap& node = nodeAt(element, "rawFiles");
    const CloudValue* id = node.lookup(kId);
    // Only an id stored as text can match; a node with an integer id stays.
    if (id && id->asString() && ids.contains(QString::fromStdString(*id->asString()))) continue;
    const CloudValue* type = node.lookup(kType);
    const CloudValue* children = node.lookup(kChildren);
    const bool folder = type && type->asString() && *type->asString() == "folder";
    // Only nodes of type "folder" are searched below; any other node is kept whole, children
    // included.
    if (folder && children && !children->isNull()) {
      const CloudList* list = children->getIf<CloudList>();
      if (!list) throw std::invalid_argument("The children of a node of \"rawFiles\" are not a list");
      CloudMap copy = node;
      copy.insert_or_assign(kChildren, removeObjects(*list, ids));
      kept.push_back(std::move(copy));
    } else {
      kept.push_back(node);
    }
  }
  return kept;
}

CloudList mergeRemoteNodes(const CloudList& remoteFiles, const CloudList& nodes) {
  // Each merge sees the previous ones: chains A > x and A > y give one A holding both.
  CloudList out = remoteFiles;
  for (const CloudValue& node : nodes) mergeInto(out, nodeAt(node, "remoteFiles"));
  return out;
}

CloudList chainsOfNewFiles(const CloudList& remoteFiles, const CloudList& chains) {
  CloudList fresh;
  for (const CloudValue& element : chains) {
    const CloudMap* end = &nodeAt(element, "remoteFiles");
    // Follows first children only, so a chain's siblings are not looked at; a node without
    // children is its own end.
    for (const CloudList* children = childrenOf(*end); children && !children->empty(); children = childrenOf(*end))
      end = &nodeAt(children->front(), "remoteFiles");
    if (!holdsId(remoteFiles, storedNodeId(*end))) fresh.push_back(element);
  }
  return fresh;
}

CloudList pruneRemoteFiles(const CloudList& remoteFiles, const std::set<QString>& ids) {
  CloudList kept;
  for (const CloudValue& element : remoteFiles)
    if (auto node = pruned(nodeAt(element, "remoteFiles"), ids)) kept.push_back(std::move(*node));
  return kept;
}

}  // namespace tarnovella
