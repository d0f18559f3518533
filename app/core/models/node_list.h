#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace tarnovella {

// The contents of a folder node as a handle to one shared, changeable list: every copy of the node, and
// whatever else holds the handle, sees a change made through any of them (the shown root of a tree holds
// its record's top-level list itself). Null for a file. toEntity() of the node types makes a separate copy.
template <typename Node>
using NodeList = std::shared_ptr<std::vector<Node>>;

template <typename Node>
NodeList<Node> makeNodeList(std::vector<Node> nodes = {}) {
  return std::make_shared<std::vector<Node>>(std::move(nodes));
}

}  // namespace tarnovella
