#pragma once

// The changes the data source makes to the photo-selection document, as pure functions over its stored
// lists, so that they run inside a transaction (again, when a conflict repeats it) and can be tried without
// the cloud. Each takes the list as read and gives the list to write; none changes its argument. A node
// that is not a map where one is needed throws std::invalid_argument.
#include <QString>
#include <QStringList>

#include <set>
#include <vector>

#include "core/cloud/cloud_values.h"

namespace tarnovella {

// A stored node's "id" as text: texts as they are, integers in decimal, missing or null as the empty text.
QString storedNodeId(const CloudMap& node);

// The raw tree with `files` appended to the children of the first node (depth first, in list order) whose
// id is `parentFolderId` (a node without children gets a list), or at the top level when none has it (the
// shown root, "root", is never stored).
CloudList addRawFiles(const CloudList& rawFiles, const CloudList& files, const QString& parentFolderId);

// The raw tree without the nodes whose id is in `ids`, each with its subtree, at any depth below folders;
// folders that become empty stay.
CloudList removeObjects(const CloudList& rawFiles, const QStringList& ids);

// The remote tree with each of `nodes` (maps) merged in, in order: a node of its id anywhere in the tree takes the
// node's non-null "name", "type", "url", "createdAt" and "status" (nothing is ever cleared) and has the node's children
// merged into its own; otherwise the node is appended where it belongs (under the top-level folder whose
// subtree holds its id, else at the top level). A folder chain for one uploaded file thus updates the
// folders it passes through (their status back to "NS") and adds only what is new.
CloudList mergeRemoteNodes(const CloudList& remoteFiles, const CloudList& nodes);

// Of uploaded files' chains (maps, each a folder chain down its first children to a file, or the file itself),
// those whose file the remote tree does not hold yet. A write of a file recorded already (tried again, or
// recorded meanwhile another way) is to change nothing, the customer's picks of the file and its folders above
// all, which a merge of its chain would set back to "NS".
CloudList chainsOfNewFiles(const CloudList& remoteFiles, const CloudList& chains);

// The remote tree without the nodes whose id is in `ids` (each with its subtree) and without the folders
// left empty by that; folders that were empty before stay.
CloudList pruneRemoteFiles(const CloudList& remoteFiles, const std::set<QString>& ids);

}  // namespace tarnovella
