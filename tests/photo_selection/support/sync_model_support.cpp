/*
 * Turns trees into forms that a test can compare or look up, and checks the throttle from the
 * developer log. Both indexes are filled by one recursive walk. `ThrottleRule` keeps state between
 * lines: the run's start line sets which rule holds, a throttling line books the end of its wait,
 * and a compression start has to use up such a wait when too much is under way.
 */
#include "support/sync_model_support.h"

#include <algorithm>

namespace tarnovella::testing {

// Sorting the finished parts makes sibling order irrelevant: b and A holding c give "A(c) b". An
// empty child list still prints "()", unlike none at all.
std::string remoteShape(const std::vector<RemoteObjectEntity>& nodes, bool withStatus) {
  std::vector<std::string> parts;
  for (const RemoteObjectEntity& node : nodes) {
    std::string part = node.id.toStdString();
    if (withStatus) part += '[' + node.status.toStdString() + ']';
    if (node.children) part += '(' + remoteShape(*node.children, withStatus) + ')';
    parts.push_back(std::move(part));
  }
  std::sort(parts.begin(), parts.end());
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

namespace {

// `chain` is one shared path, pushed and popped around each descent; each node stores a copy. For
// p in B in A it is {A, B}. A repeated id keeps its last place.
template <typename Node>
void index(const std::vector<Node>& nodes, std::map<QString, Node>& out, std::map<QString, std::vector<QString>>& above,
           std::vector<QString>& chain) {
  for (const Node& node : nodes) {
    out.insert_or_assign(node.id, node);
    above[node.id] = chain;
    if (node.children) {
      chain.push_back(node.id);
      index(*node.children, out, above, chain);
      chain.pop_back();
    }
  }
}

}  // namespace

RemoteIndex::RemoteIndex(const std::vector<RemoteObjectEntity>& tree) {
  std::vector<QString> chain;
  index(tree, nodes, above, chain);
}

// A folder with nothing below it gets no entry.
std::map<QString, std::set<QString>> RemoteIndex::below() const {
  std::map<QString, std::set<QString>> out;
  for (const auto& [id, chain] : above)
    for (const QString& folder : chain) out[folder].insert(id);
  return out;
}

RawIndex::RawIndex(const std::vector<LocalObjectEntity>& tree) {
  std::vector<QString> chain;
  index(tree, nodes, above, chain);
}

std::set<QString> RawIndex::withAllBelow(const QString& id) const {
  std::set<QString> out{id};
  for (const auto& [other, chain] : above)
    if (std::ranges::find(chain, id) != chain.end()) out.insert(other);
  return out;
}

bool isPick(const RemoteObjectEntity& node) { return node.status.toUpper() == u"C"; }

// Being at the limit is not over it: with 3 uploads allowed, only the fourth counts.
bool ThrottleRule::over(const photo_selection::ActiveWork& active) const {
  return active.compressions > limits_.compressions || active.uploads > limits_.uploads;
}

void ThrottleRule::hear(const QString& line, const photo_selection::ActiveWork& active, qint64 nowMs) {
  const auto work = [&] {
    return QStringLiteral("%1 compressions and %2 uploads under way (the settings allow %3 and %4)")
        .arg(active.compressions)
        .arg(active.uploads)
        .arg(limits_.compressions)
        .arg(limits_.uploads);
  };
  if (line.startsWith(QStringLiteral("🚀 Sync started with settings"))) {
    syncAll_ = true;
    waitsEnding_.clear();
  } else if (line.startsWith(QStringLiteral("🚀 Sync selected started with settings"))) {
    syncAll_ = false;
    waitsEnding_.clear();
  } else if (line.startsWith(QStringLiteral("⏸️ Throttling operations"))) {
    if (!syncAll_ || !limits_.on) {
      breaches_ << QStringLiteral("a wait of a run that has none: ") + line;
    } else if (!over(active)) {
      breaches_ << QStringLiteral("a wait with ") + work();
    } else if (!line.endsWith(QStringLiteral("delay: %1ms").arg(limits_.delayMs))) {
      breaches_ << QStringLiteral("a wait of another delay than %1 ms: ").arg(limits_.delayMs) + line;
    }
    // Booked even after a breach, so that the file it delays is not reported as well. A wait heard
    // at 1000 with a delay of 500 is matched only by a start at 1500.
    waitsEnding_.insert(nowMs + limits_.delayMs);
  } else if (line.startsWith(QStringLiteral("🗜️ compress start: ")) && syncAll_ && limits_.on && over(active)) {
    // Begun right as a wait of its own ended, or too soon.
    if (const auto wait = waitsEnding_.find(nowMs); wait != waitsEnding_.end()) {
      // Erases this one entry, not the value: two waits ending together serve two files.
      waitsEnding_.erase(wait);
    } else {
      breaches_ << line.section(QStringLiteral("compress start: "), 1) +
                       QStringLiteral(" began without the throttle's wait, with ") + work();
    }
  }
}

QStringList ThrottleRule::takeBreaches() { return std::exchange(breaches_, {}); }

}  // namespace tarnovella::testing
