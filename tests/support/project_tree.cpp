#include "support/project_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <set>

#include "plugins/cloud_backend.h"
#include "tarnovella/cloud/paths.h"

namespace tarnovella::testing {

namespace {

using cloud::Array;
using cloud::Map;
using cloud::Value;

QString textOf(const Map& map, std::string_view key) {
  const Value* v = map.find(key);
  const std::string* s = v ? v->get<std::string>() : nullptr;
  return s ? QString::fromStdString(*s) : QString();
}

void readNodes(const Value* list, const QString& parent, std::map<QString, ProjectTree::Node>& out,
               QStringList& unreadable) {
  if (!list || list->isNull()) return;
  const Array* nodes = list->get<Array>();
  if (!nodes) {
    unreadable << QStringLiteral("children of '%1' are not a list").arg(parent);
    return;
  }
  for (const Value& element : *nodes) {
    const Map* node = element.get<Map>();
    if (!node) {
      unreadable << QStringLiteral("a node below '%1' is not a map").arg(parent);
      continue;
    }
    const bool folder = textOf(*node, "type") == u"folder";
    const QString path = parent + textOf(*node, "name") + (folder ? QStringLiteral("/") : QString());
    ProjectTree::Node n;
    n.id = textOf(*node, "id");
    if (const Value* size = node->find("size")) {
      if (const double* d = size->get<double>()) n.size = qint64(*d);
      if (const int64_t* i = size->get<int64_t>()) n.size = *i;
    }
    n.localFilePath = textOf(*node, "localFilePath");
    n.status = textOf(*node, "status");
    n.url = textOf(*node, "url");
    if (!out.emplace(path, n).second) unreadable << QStringLiteral("two nodes at '%1'").arg(path);
    if (folder) readNodes(node->find("children"), path, out, unreadable);
  }
}

void listObjects(cloud::EmbeddedObjectStore& store, const std::string& folder, const std::string& root,
                 std::map<QString, qint64>& out, QStringList& unreadable) {
  auto listed = store.listAllNow(folder);
  if (!listed) {
    unreadable << QStringLiteral("objects of %1: %2")
                      .arg(QString::fromStdString(folder), QString::fromStdString(listed.error().message));
    return;
  }
  for (const auto& item : listed->items) {
    const auto meta = store.metadataNow(item);
    out[QString::fromStdString(item.substr(root.size()))] = meta ? meta->size : -1;
  }
  for (const auto& prefix : listed->prefixes) listObjects(store, prefix, root, out, unreadable);
}

QStringList filesOf(const std::map<QString, ProjectTree::Node>& tree) {
  QStringList paths;
  for (const auto& [path, node] : tree)
    if (!path.endsWith(u'/')) paths << path;
  return paths;
}

}  // namespace

ProjectTree ProjectTree::read(const QString& localFolder, const QString& projectId) {
  ProjectTree tree;
  tree.localFolder = QDir::cleanPath(localFolder);
  tree.projectId = projectId;

  if (!localFolder.isEmpty()) {
    QDirIterator it(tree.localFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      tree.localFiles[QDir(tree.localFolder).relativeFilePath(it.filePath())] = it.fileInfo().size();
    }
  }

  auto& backend = cloud_plugins::CloudBackend::instance();
  if (auto documents = backend.documents(); !documents) {
    tree.unreadable << QString::fromStdString("documents: " + documents.error().message);
  } else if (auto path = cloud::DocumentPath::parse("photo_selection/" + projectId.toStdString()); !path) {
    tree.unreadable << QStringLiteral("no document path for the project id '%1'").arg(projectId);
  } else if (auto doc = (*documents)->getNow(*path); !doc) {
    tree.unreadable << QString::fromStdString("photo_selection: " + doc.error().message);
  } else if (doc->exists) {
    tree.documentExists = true;
    readNodes(doc->data.find("rawFiles"), QString(), tree.rawTree, tree.unreadable);
    readNodes(doc->data.find("remoteFiles"), QString(), tree.remoteTree, tree.unreadable);
  }

  if (auto objects = backend.objects(); !objects) {
    tree.unreadable << QString::fromStdString("objects: " + objects.error().message);
  } else {
    const std::string root = "projects/" + projectId.toStdString() + "/";
    listObjects(**objects, root.substr(0, root.size() - 1), root, tree.objects, tree.unreadable);
  }
  return tree;
}

QStringList ProjectTree::localPaths() const {
  QStringList paths;
  for (const auto& [path, size] : localFiles) paths << path;
  return paths;
}

QStringList ProjectTree::rawFiles() const { return filesOf(rawTree); }
QStringList ProjectTree::remoteFiles() const { return filesOf(remoteTree); }

std::set<QString> ProjectTree::namedObjects() const {
  std::set<QString> named;
  auto& backend = cloud_plugins::CloudBackend::instance();
  auto objectStore = backend.objects();
  if (!objectStore) return named;
  const QString prefix = QStringLiteral("projects/") + projectId + u'/';
  for (const auto& [path, node] : remoteTree) {
    if (path.endsWith(u'/') || node.url.isEmpty()) continue;
    const auto object = (*objectStore)->pathFromUrl(node.url.toStdString());
    const QString name = object ? QString::fromStdString(*object) : QString();
    if (name.startsWith(prefix)) named.insert(name.mid(prefix.size()));
  }
  return named;
}

QStringList ProjectTree::unnamedUploads() const {
  const std::set<QString> named = namedObjects();
  QStringList out;
  for (const auto& [name, size] : objects)
    if (name.count(u'/') <= 1 && !named.contains(name)) out << name;
  return out;
}

QStringList ProjectTree::differences(bool withUnnamedUploads) const {
  QStringList out = unreadable;
  for (const auto& [path, size] : localFiles) {
    const auto raw = rawTree.find(path);
    if (raw == rawTree.end()) {
      out << QStringLiteral("local file '%1' has no raw node").arg(path);
      continue;
    }
    if (raw->second.size != size)
      out << QStringLiteral("raw node '%1' records %2 bytes, the local file has %3")
                 .arg(path)
                 .arg(raw->second.size)
                 .arg(size);
    if (QDir::cleanPath(raw->second.localFilePath) != localFolder + u'/' + path)
      out << QStringLiteral("raw node '%1' points at '%2'").arg(path, raw->second.localFilePath);
  }
  for (const auto& path : rawFiles())
    if (!localFiles.contains(path)) out << QStringLiteral("raw node '%1' has no local file").arg(path);

  std::set<QString> named;
  auto& backend = cloud_plugins::CloudBackend::instance();
  auto objectStore = backend.objects();
  const QString prefix = QStringLiteral("projects/") + projectId + u'/';
  for (const auto& [path, node] : remoteTree) {
    const auto raw = rawTree.find(path);
    if (raw == rawTree.end() || raw->second.id != node.id)
      out << QStringLiteral("remote node '%1' (%2) has no raw twin").arg(path, node.id);
    if (path.endsWith(u'/')) continue;
    if (node.url.isEmpty()) {
      out << QStringLiteral("remote file '%1' has no address").arg(path);
      continue;
    }
    const auto object = objectStore ? (*objectStore)->pathFromUrl(node.url.toStdString())
                                    : cloud::Result<std::string>(std::unexpected(objectStore.error()));
    const QString name = object ? QString::fromStdString(*object) : QString();
    if (!name.startsWith(prefix) || !objects.contains(name.mid(prefix.size()))) {
      out << QStringLiteral("remote file '%1' names no stored object of the project (%2)").arg(path, node.url);
      continue;
    }
    named.insert(name.mid(prefix.size()));
  }
  if (!withUnnamedUploads) return out;
  // The raw uploads: "<node id>/<file name>" for a node of the raw tree, or a bare name (older uploads).
  std::set<QString> rawIds;
  for (const auto& [path, node] : rawTree) rawIds.insert(node.id);
  for (const auto& [name, size] : objects) {
    const QStringList parts = name.split(u'/');
    const bool rawUpload = parts.size() == 1 || (parts.size() == 2 && rawIds.contains(parts[0]));
    if (rawUpload && !named.contains(name)) out << QStringLiteral("object '%1' is named by no remote file").arg(name);
  }
  return out;
}

QString ProjectTree::describe() const {
  QString text = QStringLiteral("local folder %1:\n").arg(localFolder);
  for (const auto& [path, size] : localFiles) text += QStringLiteral("  %1 (%2 bytes)\n").arg(path).arg(size);
  text += QStringLiteral("photo_selection/%1%2:\n  raw tree:\n").arg(projectId, documentExists ? "" : " (none)");
  for (const auto& [path, node] : rawTree)
    text += QStringLiteral("    %1 id=%2 size=%3\n").arg(path, node.id).arg(node.size);
  text += QStringLiteral("  remote tree:\n");
  for (const auto& [path, node] : remoteTree)
    text += QStringLiteral("    %1 id=%2 status=%3 url=%4\n").arg(path, node.id, node.status, node.url);
  text += QStringLiteral("objects under projects/%1/:\n").arg(projectId);
  for (const auto& [name, size] : objects) text += QStringLiteral("  %1 (%2 bytes)\n").arg(name).arg(size);
  for (const auto& line : differences()) text += QStringLiteral("differs: ") + line + u'\n';
  for (const auto& name : unnamedUploads()) text += QStringLiteral("named by no remote file: ") + name + u'\n';
  return text;
}

}  // namespace tarnovella::testing
