/*
 * Turns the photo selection's nodes and record into stored maps, JSON, text and hashes, and reads
 * stored maps back with a check on each field used. Writing recurses from a node through childMaps
 * and the free toMap functions into its subtree. Reading goes through Fields, which checks the
 * keys of one map, and readNodes, which calls readLocalNode or readRemoteNode for each child. A
 * LeaveOut pointer handed down that recursion decides what a bad node does: null makes the whole
 * read throw, while the record's fromMap passes one shared object that counts the nodes left out
 * of both trees.
 */
#include <QStringList>

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/bloc/text_form.h"
#include "core/utils/hash.h"
#include "core/utils/read_list.h"
#include "features/photo_selection/data/models/local_object_model.h"
#include "features/photo_selection/data/models/photo_selection_project_model.h"
#include "features/photo_selection/data/models/remote_object_model.h"

namespace tarnovella {
namespace {

std::string utf8(const QString& text) { return text.toStdString(); }
QString jsonOf(const CloudMap& map) { return QString::fromStdString(toJson(CloudValue(map)).dump()); }

// Reads the keys of one stored map; errors name the key and, once known, the node.
class Fields {
 public:
  // A key that is not a text fails the whole map at once, even if no reader would ask for it. No
  // node is named yet, so this message carries `what` alone.
  Fields(const CloudMap& map, const char* what) : map_(map), what_(what) {
    for (const auto& [key, value] : map)
      if (!key.asString()) fail("a key that is not a text");
  }

  // Call this as soon as the id is read: later errors then say, for example, A local node "a1" has
  // no field "name".
  void nameNode(const QString& id) { node_ = id; }

  QString requiredText(const char* key) const {
    const CloudValue* value = map_.lookup(CloudValue(key));
    if (!value) missing(key);
    const std::string* text = value->asString();
    if (!text) wrongKind(key, "a text");
    return QString::fromStdString(*text);
  }
  // Null and missing read as nothing.
  std::optional<QString> optionalText(const char* key) const {
    const CloudValue* value = map_.lookup(CloudValue(key));
    if (!value || value->isNull()) return std::nullopt;
    const std::string* text = value->asString();
    if (!text) wrongKind(key, "a text");
    return QString::fromStdString(*text);
  }
  // A real number; a whole number stored as an integer reads as that real number.
  double number(const char* key) const {
    const CloudValue* value = map_.lookup(CloudValue(key));
    if (!value) missing(key);
    if (const double* real = value->getIf<double>()) return *real;
    // An integer 5 becomes 5.0; beyond 2^53 the conversion may round to a neighbouring value.
    if (const std::optional<int64_t> whole = value->asInteger()) return double(*whole);
    wrongKind(key, "a number");
  }
  QDateTime time(const char* key) const {
    const CloudValue* value = map_.lookup(CloudValue(key));
    if (!value) missing(key);
    const std::optional<int64_t> millis = value->asInteger();
    if (!millis) wrongKind(key, "an integer of milliseconds");
    // Both ends of the range are allowed: 8640000000000000 passes, one millisecond more throws.
    if (*millis > kMaxStoredNodeTime || *millis < -kMaxStoredNodeTime) wrongKind(key, "a time within the date range");
    return QDateTime::fromMSecsSinceEpoch(*millis);
  }
  // Missing or null: nothing; otherwise a list.
  const CloudList* list(const char* key) const {
    // The elements stay unchecked here, unlike in maps(), so that readNodes can drop one bad
    // element and keep its neighbours.
    const CloudValue* value = map_.lookup(CloudValue(key));
    if (!value || value->isNull()) return nullptr;
    const CloudList* list = value->getIf<CloudList>();
    if (!list) wrongKind(key, "a list");
    return list;
  }
  // Missing or null: nothing; otherwise every element must be a map.
  std::optional<std::vector<const CloudMap*>> maps(const char* key) const {
    const CloudValue* value = map_.lookup(CloudValue(key));
    if (!value || value->isNull()) return std::nullopt;
    const CloudList* list = value->getIf<CloudList>();
    if (!list) wrongKind(key, "a list");
    // The pointers lead into the map being read, so they hold only while that map lives and is not
    // changed.
    std::vector<const CloudMap*> out;
    out.reserve(list->size());
    for (const CloudValue& element : *list) {
      const CloudMap* map = element.getIf<CloudMap>();
      if (!map) wrongKind(key, "a list of maps");
      out.push_back(map);
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& problem) const {
    std::string where = what_;
    if (node_) where += " \"" + utf8(*node_) + "\"";
    throw std::invalid_argument(where + " has " + problem);
  }
  [[noreturn]] void missing(const char* key) const { fail(std::string("no field \"") + key + "\""); }
  [[noreturn]] void wrongKind(const char* key, const char* wanted) const {
    fail(std::string("a field \"") + key + "\" that is not " + wanted);
  }

  // Held by reference: the map must outlive this reader.
  const CloudMap& map_;
  const char* what_;
  std::optional<QString> node_;
};

// An invalid time is stored as 0, which reads back as the valid time of the epoch, so invalidity
// does not survive a round trip.
qint64 storedTime(const QDateTime& time) { return time.isValid() ? time.toMSecsSinceEpoch() : 0; }

template <typename Node, typename ToMap>
CloudValue childMaps(const NodeList<Node>& children, ToMap toMapOf) {
  // A null list becomes null and an empty list an empty list, so a file and an empty folder stay
  // distinct in the store.
  if (!children) return CloudValue();
  CloudList maps;
  maps.reserve(children->size());
  for (const Node& child : *children) maps.push_back(toMapOf(child));
  return maps;
}

// Where the read of a whole record leaves out the nodes that do not read (others write this document too, so
// one damaged node must not hide the rest); a read of one node has none and fails on any bad node in it.
struct LeaveOut {
  QString record;
  int count = 0;
};

// Both readers share this shape, so readNodes can hand its LeaveOut on to the next level, and the
// reader can call readNodes again for the children.
template <typename Node>
using ReadNode = Node (*)(const CloudMap&, LeaveOut*);

// The nodes of the list under `key`: with `leaveOut`, a node that does not read is logged (its id, else its
// place in the list) and counted, and the others are read; without, the first bad node fails the read.
template <typename Node>
std::optional<std::vector<Node>> readNodes(const Fields& fields, const char* key, const QString& where,
                                           LeaveOut* leaveOut, ReadNode<Node> read) {
  std::vector<Node> nodes;
  if (!leaveOut) {
    const auto maps = fields.maps(key);
    if (!maps) return std::nullopt;
    nodes.reserve(maps->size());
    for (const CloudMap* map : *maps) nodes.push_back(read(*map, nullptr));
    return nodes;
  }
  // A value that is not a list throws even with `leaveOut`. For "children" the loop one level up
  // catches that and drops the owning node; for "rawFiles" or "remoteFiles" it fails the record.
  const CloudList* list = fields.list(key);
  if (!list) return std::nullopt;
  nodes.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const CloudMap* map = (*list)[i].getIf<CloudMap>();
    // The id is looked up before the read, so a node that fails on another field is still logged
    // by its id. Without a text id the place serves, counted from 0: the second raw node is
    // "rawFiles[1]".
    const CloudValue* id = map ? map->lookup(CloudValue("id")) : nullptr;
    const QString name =
        id && id->asString() ? QString::fromStdString(*id->asString()) : QStringLiteral("%1[%2]").arg(where).arg(i);
    std::exception_ptr error;
    try {
      if (!map) throw std::invalid_argument(std::string("A node of \"") + key + "\" is not a map");
      // A bad child is caught by the inner call, so its parent stays with the remaining children.
      // Of three children with the second bad, the first and third are kept in order and the count
      // grows by 1. If the node itself is bad, its whole subtree goes with it, and the good nodes
      // below are not counted.
      nodes.push_back(read(*map, leaveOut));
      continue;
    } catch (...) {
      error = std::current_exception();
    }
    logUnreadableRecord(QStringLiteral("Node"), name + QStringLiteral(" of ") + leaveOut->record,
                        unreadableReason(error));
    ++leaveOut->count;
  }
  return nodes;
}

// Declared ahead because localObjectFromMap and remoteObjectFromMap call the readers above their
// definitions.
LocalObjectEntity readLocalNode(const CloudMap& map, LeaveOut* leaveOut);
RemoteObjectEntity readRemoteNode(const CloudMap& map, LeaveOut* leaveOut);

}  // namespace

// --- local nodes ---

CloudMap toMap(const LocalObjectModel& node) {
  CloudMap map;
  map.insert_or_assign("id", utf8(node.id));
  map.insert_or_assign("name", utf8(node.name));
  map.insert_or_assign("size", double(node.size));
  map.insert_or_assign("type", utf8(node.type));
  // The lambda is needed because toMap is overloaded, and childMaps could not deduce its function
  // type from the bare name.
  map.insert_or_assign("children", childMaps(node.children, [](const LocalObjectEntity& c) { return toMap(c); }));
  map.insert_or_assign("localFilePath", utf8(node.localFilePath));
  map.insert_or_assign("createdAt", int64_t(storedTime(node.createdAt)));
  map.insert_or_assign("updatedAt", int64_t(storedTime(node.updatedAt)));
  return map;
}

QString toJson(const LocalObjectModel& node) { return jsonOf(toMap(node)); }

// The null LeaveOut makes the read strict: one bad node at any depth throws for the whole tree.
LocalObjectEntity localObjectFromMap(const CloudMap& map) { return readLocalNode(map, nullptr); }

namespace {
LocalObjectEntity readLocalNode(const CloudMap& map, LeaveOut* leaveOut) {
  Fields fields(map, "A local node");
  LocalObjectEntity node;
  node.id = fields.requiredText("id");
  fields.nameNode(node.id);
  node.name = fields.requiredText("name");
  node.size = fields.number("size");
  node.type = fields.requiredText("type");
  // With "children" missing or null the node's list is left untouched; an empty stored list still
  // goes through makeNodeList.
  if (auto children = readNodes<LocalObjectEntity>(fields, "children", node.id + QStringLiteral(".children"), leaveOut,
                                                   readLocalNode))
    node.children = makeNodeList(std::move(*children));
  node.localFilePath = fields.requiredText("localFilePath");
  node.createdAt = fields.time("createdAt");
  node.updatedAt = fields.time("updatedAt");
  return node;
}
}  // namespace

QString tvToText(const LocalObjectModel& node) {
  // One arg call with all the texts replaces the places in a single pass, so a file name that
  // contains "%3" is printed as it is and not filled in by a later value.
  return QStringLiteral(
             "LocalObjectModel(id: %1, name: %2, size: %3, type: %4, children: %5, localFilePath: %6, "
             "createdAt: %7, updatedAt: %8)")
      .arg(node.id, node.name, toText(node.size), node.type, toText(node.children), node.localFilePath,
           toText(node.createdAt), toText(node.updatedAt));
}

std::size_t localObjectHash(const LocalObjectModel& node) {
  std::size_t children = hash_detail::kNothing;
  // A null list keeps the kNothing mark; otherwise the list's elements are hashed, so the cost
  // grows with the subtree.
  if (node.children) children = hashOf(*node.children);
  // -0.0 and 0.0 are equal sizes, so they hash alike.
  const double size = node.size == 0 ? 0.0 : node.size;
  // The time specs go in beside the times, so the same instant held as local time and as UTC feeds
  // different values into the hash.
  return hashValues(node.id, node.name, size, node.type, children, node.localFilePath, node.createdAt,
                    int(node.createdAt.timeSpec()), node.updatedAt, int(node.updatedAt.timeSpec()));
}

// --- remote nodes ---

CloudMap toMap(const RemoteObjectModel& node) {
  CloudMap map;
  map.insert_or_assign("id", utf8(node.id));
  map.insert_or_assign("name", utf8(node.name));
  map.insert_or_assign("type", utf8(node.type));
  // A missing address is written as an explicit null, which optionalText reads back as no address.
  map.insert_or_assign("url", node.url ? CloudValue(utf8(*node.url)) : CloudValue());
  map.insert_or_assign("createdAt", int64_t(storedTime(node.createdAt)));
  map.insert_or_assign("status", utf8(node.status));
  map.insert_or_assign("children", childMaps(node.children, [](const RemoteObjectEntity& c) { return toMap(c); }));
  return map;
}

QString toJson(const RemoteObjectModel& node) { return jsonOf(toMap(node)); }

RemoteObjectEntity remoteObjectFromMap(const CloudMap& map) { return readRemoteNode(map, nullptr); }

namespace {
RemoteObjectEntity readRemoteNode(const CloudMap& map, LeaveOut* leaveOut) {
  Fields fields(map, "A remote node");
  RemoteObjectEntity node;
  node.id = fields.requiredText("id");
  fields.nameNode(node.id);
  node.name = fields.requiredText("name");
  node.type = fields.requiredText("type");
  node.url = fields.optionalText("url");
  node.createdAt = fields.time("createdAt");
  node.status = fields.requiredText("status");
  if (auto children = readNodes<RemoteObjectEntity>(fields, "children", node.id + QStringLiteral(".children"), leaveOut,
                                                    readRemoteNode))
    node.children = makeNodeList(std::move(*children));
  return node;
}
}  // namespace

RemoteObjectEntity copyWith(const RemoteObjectModel& node, NodeList<RemoteObjectEntity> children) {
  // The copy first shares the old child list and then swaps in the given one; the source node is
  // not changed.
  RemoteObjectEntity copy{RemoteObjectModel(node)};
  copy.children = std::move(children);
  return copy;
}

QString tvToText(const RemoteObjectModel& node) {
  return QStringLiteral(
             "RemoteObjectModel(id: %1, name: %2, type: %3, url: %4, createdAt: %5, status: %6, "
             "children: %7)")
      .arg(node.id, node.name, node.type, toText(node.url), toText(node.createdAt), node.status, toText(node.children));
}

std::size_t remoteObjectHash(const RemoteObjectModel& node) {
  // Only the list's address is hashed, so the cost does not depend on the subtree. Two nodes with
  // equal children in separate lists feed different values, and a change of hash must go along
  // with a change of equality.
  return hashValues(node.id, node.name, node.type, node.url, node.createdAt, int(node.createdAt.timeSpec()),
                    node.status, std::hash<const void*>()(node.children.get()));
}

// --- the project record ---

CloudMap PhotoSelectionProjectModel::toMap() const {
  CloudMap map;
  map.insert_or_assign("id", utf8(id));
  map.insert_or_assign("name", utf8(name));
  CloudList raw;
  // A null tree is written as an empty list, unlike a node's null children. The namespace must be
  // spelled out because this member hides the free toMap functions.
  if (rawFiles)
    for (const LocalObjectEntity& node : *rawFiles) raw.push_back(tarnovella::toMap(node));
  map.insert_or_assign("rawFiles", std::move(raw));
  CloudList remote;
  if (remoteFiles)
    for (const RemoteObjectEntity& node : *remoteFiles) remote.push_back(tarnovella::toMap(node));
  map.insert_or_assign("remoteFiles", std::move(remote));
  map.insert_or_assign("exportFolderPath", utf8(exportFolderPath));
  map.insert_or_assign("pin", utf8(pin));
  return map;
}

QString PhotoSelectionProjectModel::toJson() const { return jsonOf(toMap()); }

PhotoSelectionProjectModel PhotoSelectionProjectModel::copyWith(std::optional<QString> exportFolderPath) const {
  // Copying the record copies its handles to the two trees, not the nodes, so this stays cheap for
  // large trees.
  PhotoSelectionProjectModel copy = *this;
  if (exportFolderPath) copy.exportFolderPath = std::move(*exportFolderPath);
  return copy;
}

PhotoSelectionProjectModel PhotoSelectionProjectModel::fromMap(const CloudMap& data) {
  Fields fields(data, "The photo selection");
  PhotoSelectionProjectModel project;
  project.id = fields.optionalText("id").value_or(QString());
  project.name = fields.optionalText("name").value_or(QString());
  // A node that does not read is left out of its tree, logged and counted. The document is written a key at a
  // time from the stored lists, never from these trees, so such a node stays in the store as it is.
  LeaveOut leaveOut{QStringLiteral("photo selection ") + project.id};
  // The dereference relies on a default record already holding both lists; a missing or null key
  // leaves its list as constructed.
  if (auto nodes =
          readNodes<LocalObjectEntity>(fields, "rawFiles", QStringLiteral("rawFiles"), &leaveOut, readLocalNode))
    *project.rawFiles = std::move(*nodes);
  if (auto nodes = readNodes<RemoteObjectEntity>(fields, "remoteFiles", QStringLiteral("remoteFiles"), &leaveOut,
                                                 readRemoteNode))
    *project.remoteFiles = std::move(*nodes);
  // Taken after both reads because they share the counter: one bad raw node and two bad remote
  // ones give 3.
  project.unreadableNodes = leaveOut.count;
  project.exportFolderPath = fields.optionalText("exportFolderPath").value_or(QString());
  project.pin = fields.optionalText("pin").value_or(QString());
  return project;
}

}  // namespace tarnovella
