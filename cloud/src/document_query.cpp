#include "document_query.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "cloud_log.h"
#include "index_keys.h"
#include "stored_form.h"

namespace tarnovella::cloud::detail {

namespace {

bool isNaN(const Value& v) {
  const auto* d = v.get<double>();
  return d && std::isnan(*d);
}

bool isRange(FilterOp op) {
  return op == FilterOp::Less || op == FilterOp::LessOrEqual || op == FilterOp::Greater ||
         op == FilterOp::GreaterOrEqual;
}

bool isInequality(FilterOp op) { return isRange(op) || op == FilterOp::NotEqual || op == FilterOp::NotIn; }

// One stretch of index keys to read: [from, to).
struct KeyRange {
  std::string from, to;
};

// What decides a query's index: its order, and the filters whose values the index's keys begin with.
struct Shape {
  std::vector<OrderBy> order;        // the answer's: the query's, or by the first inequality field; then by id
  bool descending = false;           // the direction of the final tie-break by id, and of every read
  bool byIds = false;                // documents named by id: no index
  std::vector<const Filter*> equal;  // one per field, in field order whatever the query's
  const Filter* in = nullptr;
  std::vector<IndexPart> parts;
  size_t orderedFrom = 0;  // parts from here on are ordered fields
};

Shape shapeOf(const Query& query) {
  Shape s;
  s.order = query.orderBy;
  if (s.order.empty())
    for (const auto& f : query.filters)
      if (isInequality(f.op) && !f.field.isDocumentId()) {
        s.order.push_back(OrderBy{f.field, false});
        break;
      }
  s.descending = s.order.empty() ? false : s.order.back().descending;
  for (const auto& o : s.order)
    if (o.field.isDocumentId()) {
      s.descending = o.descending;  // ids are unique: nothing after this order counts
      break;
    }
  s.byIds = std::any_of(query.filters.begin(), query.filters.end(), [](const Filter& f) {
    return f.field.isDocumentId() && (f.op == FilterOp::Equal || f.op == FilterOp::In);
  });
  if (s.byIds) return s;

  // The fields equality filters fix, one `in` field read once per listed value, then the ordered fields up
  // to an order by id.
  for (const auto& f : query.filters) {
    if (f.field.isDocumentId() || f.op != FilterOp::Equal) continue;
    if (std::none_of(s.equal.begin(), s.equal.end(), [&](const Filter* e) { return e->field == f.field; }))
      s.equal.push_back(&f);
  }
  std::sort(s.equal.begin(), s.equal.end(),
            [](const Filter* a, const Filter* b) { return a->field.segments() < b->field.segments(); });
  for (const auto& f : query.filters) {
    const bool fixed =
        std::any_of(s.equal.begin(), s.equal.end(), [&](const Filter* e) { return e->field == f.field; });
    if (f.op == FilterOp::In && !f.field.isDocumentId() && !fixed) {
      s.in = &f;
      break;
    }
  }
  for (const Filter* f : s.equal) s.parts.push_back(IndexPart{f->field, false});
  if (s.in) s.parts.push_back(IndexPart{s.in->field, false});
  s.orderedFrom = s.parts.size();
  for (const auto& o : s.order) {
    if (o.field.isDocumentId()) break;
    s.parts.push_back(IndexPart{o.field, o.descending != s.descending});
  }
  return s;
}

}  // namespace

std::vector<IndexPart> indexPartsOf(const Query& query) { return shapeOf(query).parts; }

struct QueryEngine::Plan {
  bool nothing = false;  // no document can match
  std::vector<OrderBy> order;
  bool descending = false;  // the direction of the final tie-break by id, and of every read
  bool byIds = false;
  std::vector<std::string> ids;
  std::vector<IndexPart> parts;
  std::vector<KeyRange> ranges;
  size_t orderedFrom = 0;              // parts from here on are ordered fields
  bool covered = false;                // the index keys alone decide every filter
  std::vector<std::string> topFields;  // the fields decoded before deciding
};

QueryEngine::QueryEngine(SqliteDb& db, DocumentIndexes& indexes, std::function<void()> buildLater)
    : db_(db), indexes_(indexes), buildLater_(std::move(buildLater)) {}
QueryEngine::~QueryEngine() = default;

Status QueryEngine::open() {
  sqlite3* h = db_.handle();
  get_ = SqliteStatement(h, "SELECT data, version, create_us, update_us FROM documents WHERE parent=? AND id=?");
  scanUp_ =
      SqliteStatement(h, "SELECT id, data, version, create_us, update_us FROM documents WHERE parent=? ORDER BY id");
  scanDown_ = SqliteStatement(
      h, "SELECT id, data, version, create_us, update_us FROM documents WHERE parent=? ORDER BY id DESC");
  if (!get_.valid() || !scanUp_.valid() || !scanDown_.valid())
    return fail(db_code::kUnavailable, "Cannot prepare the local database: " + db_.lastError());
  return {};
}

QueryEngine::Plan QueryEngine::plan(const Query& query) const {
  Plan p;
  Shape shape = shapeOf(query);
  p.order = std::move(shape.order);
  p.descending = shape.descending;
  auto addTop = [&](const FieldPath& f) {
    if (f.isDocumentId()) return;
    const auto& top = f.segments().front();
    if (std::find(p.topFields.begin(), p.topFields.end(), top) == p.topFields.end()) p.topFields.push_back(top);
  };
  for (const auto& f : query.filters) addTop(f.field);
  for (const auto& o : p.order) addTop(o.field);

  // Documents named by id: looked up by key.
  const std::string parent = query.collection.toString();
  for (const auto& f : query.filters) {
    if (!f.field.isDocumentId() || (f.op != FilterOp::Equal && f.op != FilterOp::In)) continue;
    std::vector<const Value*> named;
    if (f.op == FilterOp::Equal) {
      named.push_back(&f.value);
    } else {
      for (const auto& v : *f.value.get<Array>()) named.push_back(&v);
    }
    // As the filter compares them: all as full paths when the first names one, else all as ids.
    const auto* first = named.front()->get<std::string>();
    const bool fullPaths = first && first->find('/') != std::string::npos;
    for (const Value* v : named) {
      const auto* s = v->get<std::string>();
      if (!s) continue;
      std::string id = *s;
      if (fullPaths) {
        if (id.size() <= parent.size() + 1 || id.compare(0, parent.size(), parent) != 0 || id[parent.size()] != '/')
          continue;
        id.erase(0, parent.size() + 1);
      }
      if (id.empty() || id.find('/') != std::string::npos) continue;
      p.ids.push_back(std::move(id));
    }
    std::sort(p.ids.begin(), p.ids.end());
    p.ids.erase(std::unique(p.ids.begin(), p.ids.end()), p.ids.end());
    p.byIds = true;
    p.nothing = p.ids.empty();
    return p;
  }

  // NaN equals nothing.
  if (std::any_of(query.filters.begin(), query.filters.end(), [](const Filter& f) {
        return !f.field.isDocumentId() && f.op == FilterOp::Equal && isNaN(f.value);
      })) {
    p.nothing = true;
    return p;
  }
  const std::vector<const Filter*>& equal = shape.equal;
  const Filter* in = shape.in;
  p.parts = std::move(shape.parts);
  p.orderedFrom = shape.orderedFrom;
  if (p.parts.empty()) return p;

  std::vector<std::string> prefixes;
  std::string fixedPart;
  for (const Filter* f : equal) appendKeyPart(fixedPart, f->value, false);
  if (in) {
    for (const auto& v : *in->value.get<Array>()) {
      if (isNaN(v)) continue;
      std::string prefix = fixedPart;
      appendKeyPart(prefix, v, false);
      if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(prefix);
    }
    if (prefixes.empty()) {
      p.nothing = true;
      return p;
    }
  } else {
    prefixes.push_back(fixedPart);
  }

  // A range on the first ordered field narrows each stretch: values of the range's kind, within its bounds.
  const Filter* lower = nullptr;
  const Filter* upper = nullptr;
  const IndexPart* first = p.orderedFrom < p.parts.size() ? &p.parts[p.orderedFrom] : nullptr;
  if (first) {
    for (const auto& f : query.filters) {
      if (!isRange(f.op) || !(f.field == first->field)) continue;
      if (isNaN(f.value)) {
        p.nothing = true;  // a range matches no NaN
        return p;
      }
      const Filter* kind = lower ? lower : upper;
      if (kind && typeOrder(kind->value) != typeOrder(f.value)) continue;
      const bool isLower = f.op == FilterOp::Greater || f.op == FilterOp::GreaterOrEqual;
      if (isLower && !lower) lower = &f;
      if (!isLower && !upper) upper = &f;
    }
  }
  // Whether the keys decide every filter: then nearly every candidate is kept, and is decoded whole at once.
  size_t decided = 0;
  std::string scratch;
  for (const Filter* f : equal) decided += appendKeyPart(scratch, f->value);
  if (in)
    decided += std::all_of(in->value.get<Array>()->begin(), in->value.get<Array>()->end(),
                           [&](const Value& v) { return appendKeyPart(scratch, v); });
  for (const Filter* f : {lower, upper}) decided += f && appendKeyPart(scratch, f->value);
  p.covered = decided == query.filters.size();

  for (const auto& prefix : prefixes) {
    if (!lower && !upper) {
      p.ranges.push_back(prefix.empty() ? KeyRange{"", std::string(1, '\xFF')} : KeyRange{prefix, successor(prefix)});
      continue;
    }
    const Value& like = (lower ? lower : upper)->value;
    const bool inverted = first->inverted;
    // Each bound as its part: the value's own (with its strictness when the part is exact), or the edge of
    // the values of its kind.
    auto part = [&](const Filter* f, bool& exact) {
      std::string s;
      exact = appendKeyPart(s, f->value, inverted);
      return s;
    };
    std::string from, to;
    bool exact = false;
    const bool lowerStrict = lower && lower->op == FilterOp::Greater;
    const bool upperStrict = upper && upper->op == FilterOp::Less;
    if (!inverted) {
      if (lower) {
        from = part(lower, exact);
        if (exact && lowerStrict) from = successor(from);
      } else {
        from = std::string(1, static_cast<char>(kindByte(like)));
      }
      if (upper) {
        to = part(upper, exact);
        if (!(exact && upperStrict)) to = successor(to);
      } else {
        to = std::string(1, static_cast<char>(nextKindByte(like)));
      }
    } else {
      // Stored inverted: the largest values come first, so the upper bound starts the stretch.
      if (upper) {
        from = part(upper, exact);
        if (exact && upperStrict) from = successor(from);
      } else {
        from = std::string(1, static_cast<char>(kindByte(like, true)));
      }
      if (lower) {
        to = part(lower, exact);
        if (!(exact && lowerStrict)) to = successor(to);
      } else {
        to = std::string(1, static_cast<char>(nextKindByte(like, true)));
      }
    }
    if (from < to) p.ranges.push_back(KeyRange{prefix + from, prefix + to});
  }
  if (p.ranges.empty()) p.nothing = true;
  return p;
}

void QueryEngine::passOver(const std::string& path, const std::string& why) {
  if (!passedOver_.insert(path).second) return;
  qCWarning(lcCloud, "Queries pass over the stored document %s: %s", path.c_str(), why.c_str());
}

// One query's candidates: checked, ordered and trimmed to the limit as they come.
struct QueryEngine::Run {
  struct Candidate {
    DocumentSnapshot snap;
    std::string blob;  // the stored form, while only some fields are decoded
  };

  QueryEngine& engine;
  const Query& query;
  const Plan& plan;
  const bool limited;
  bool partial;  // decode whole only the documents kept (with a limit, unless nearly all are kept)
  std::vector<Candidate> pool;
  std::vector<uint32_t> live, spare;

  Run(QueryEngine& e, const Query& q, const Plan& p)
      : engine(e), query(q), plan(p), limited(q.limit.has_value()), partial(limited) {}

  size_t limit() const { return static_cast<size_t>(*query.limit); }

  bool less(uint32_t ia, uint32_t ib) const {
    const DocumentSnapshot& a = pool[ia].snap;
    const DocumentSnapshot& b = pool[ib].snap;
    for (const auto& o : plan.order) {
      const std::strong_ordering c = o.field.isDocumentId()
                                         ? a.path.id() <=> b.path.id()
                                         : compareValues(*lookupField(a.data, o.field), *lookupField(b.data, o.field));
      if (c != 0) return o.descending ? c > 0 : c < 0;
    }
    const auto c = a.path.id() <=> b.path.id();
    return plan.descending ? c > 0 : c < 0;
  }

  // Decodes what the query needs of one stored document and keeps it when it matches; the kept candidate's
  // slot, or -1.
  int offer(std::string_view id, std::string_view blob, int64_t version, int64_t createUs, int64_t updateUs) {
    auto path = DocumentPath::child(query.collection, id);
    if (!path) return -1;
    int nesting = 0;
    auto data = decodeStored(blob, partial ? &plan.topFields : nullptr, &nesting);
    if (!data) {
      engine.passOver(path->toString(), "its stored form cannot be read (" + data.error().message + ")");
      return -1;
    }
    if (nesting > kMaxNestingDepth) {
      engine.passOver(path->toString(), "its fields nest " + std::to_string(nesting) + " levels deep, more than " +
                                            std::to_string(kMaxNestingDepth));
      return -1;
    }
    uint32_t slot;
    if (!spare.empty()) {
      slot = spare.back();
      spare.pop_back();
    } else {
      slot = static_cast<uint32_t>(pool.size());
      pool.emplace_back();
    }
    Candidate& c = pool[slot];
    c.snap.path = std::move(*path);
    c.snap.exists = true;
    c.snap.data = std::move(*data);
    c.snap.version = version;
    c.snap.createTime = Timestamp::fromMicros(createUs);
    c.snap.updateTime = Timestamp::fromMicros(updateUs);
    const bool ordered = std::all_of(plan.order.begin(), plan.order.end(), [&](const OrderBy& o) {
      return o.field.isDocumentId() || lookupField(c.snap.data, o.field);
    });
    if (!ordered || !matchesFilters(query, c.snap)) {
      spare.push_back(slot);
      return -1;
    }
    if (partial) c.blob.assign(blob);
    live.push_back(slot);
    return static_cast<int>(slot);
  }

  // With a limit and candidates coming in no useful order, only the best ones stay (twice the limit at most).
  void trim() {
    if (!limited || live.size() < 2 * limit() + 16) return;
    const auto keep = static_cast<std::ptrdiff_t>(limit());
    std::nth_element(live.begin(), live.begin() + keep, live.end(), [&](uint32_t a, uint32_t b) { return less(a, b); });
    for (auto it = live.begin() + keep; it != live.end(); ++it) {
      pool[*it].blob.clear();
      spare.push_back(*it);
    }
    live.resize(limit());
  }

  // Where a kept candidate's index key stops telling its order: nothing when every ordered part of the key is
  // exact, else the key up to the end of its first part that is not. Candidates further on in the index whose
  // keys begin with that can still belong before it; no others can.
  std::optional<std::string> orderUntold(uint32_t slot) const {
    std::string key;
    const Map& data = pool[slot].snap.data;
    for (size_t i = 0; i < plan.parts.size(); ++i) {
      const bool exact = appendKeyPart(key, *lookupField(data, plan.parts[i].field), plan.parts[i].inverted);
      if (!exact && i >= plan.orderedFrom) return key;
    }
    return std::nullopt;
  }

  Result<std::vector<DocumentSnapshot>> finish() {
    std::sort(live.begin(), live.end(), [&](uint32_t a, uint32_t b) { return less(a, b); });
    if (query.limit && live.size() > limit()) live.resize(limit());
    std::vector<DocumentSnapshot> out;
    out.reserve(live.size());
    for (uint32_t slot : live) {
      Candidate& c = pool[slot];
      if (partial) {
        auto whole = decodeStored(c.blob, nullptr, nullptr);
        if (!whole) return fail(db_code::kInternal, "A stored document could not be read");
        c.snap.data = std::move(*whole);
      }
      out.push_back(std::move(c.snap));
    }
    return out;
  }
};

Result<std::vector<DocumentSnapshot>> QueryEngine::run(const Query& query) {
  if (query.limit && *query.limit == 0) return std::vector<DocumentSnapshot>{};
  const Plan p = plan(query);
  if (p.nothing) return std::vector<DocumentSnapshot>{};
  const std::string parent = query.collection.toString();
  Run run(*this, query, p);

  auto fetch = [&](std::string_view id) -> Result<int> {
    get_.reset();
    get_.bind(1, parent).bind(2, id);
    const int rc = get_.step();
    int slot = -1;
    if (rc == SQLITE_ROW) slot = run.offer(id, get_.blob(0), get_.integer(1), get_.integer(2), get_.integer(3));
    get_.reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      return fail(db_code::kUnavailable, "Local database query failed: " + db_.lastError());
    return slot;
  };

  if (p.byIds) {
    run.partial = false;  // a few documents at most
    for (const auto& id : p.ids)
      if (auto ok = fetch(id); !ok) return std::unexpected(ok.error());
    return run.finish();
  }

  const IndexDefinition* index = nullptr;
  if (!p.parts.empty()) {
    auto found = indexes_.define(parent, p.parts);
    if (!found) {
      qCWarning(lcCloud, "A query of %s reads the whole collection, its index cannot be made: %s", parent.c_str(),
                found.error().message.c_str());
    } else if (IndexDefinition* d = *found; d) {
      // A small collection is indexed at once; a larger one is read through while its index is built in the
      // background, a step at a time, so that no caller waits for the whole build.
      if (!d->ready && !d->failed) {
        auto small = indexes_.fitsOneStep(*d);
        if (small && *small) (void)indexes_.buildStep(*d);
        if (!d->ready) buildLater_();
      }
      if (d->ready) index = d;
    }
  }

  if (index) {
    run.partial = run.limited && !p.covered;
    // Each stretch of the index comes in the answer's order as far as its keys tell it; once it has given the
    // limit, only candidates that the keys cannot tell from the last one kept can still belong before it.
    for (const auto& range : p.ranges) {
      auto cursor = indexes_.entries(*index, range.from, range.to, p.descending);
      size_t taken = 0;
      bool full = false;
      std::optional<std::string> untold;
      while (cursor.next()) {
        if (full && (!untold || !cursor.key().starts_with(*untold))) break;
        const int slot =
            run.offer(cursor.id(), cursor.data(), cursor.version(), cursor.createMicros(), cursor.updateMicros());
        if (slot < 0) continue;
        if (query.limit && ++taken >= run.limit()) {
          full = true;
          untold = run.orderUntold(static_cast<uint32_t>(slot));
        }
      }
      if (cursor.failed()) return fail(db_code::kUnavailable, "Local database query failed: " + db_.lastError());
    }
    return run.finish();
  }

  // The whole collection, by id: in the answer's order when it orders by id alone.
  const bool inOrder = p.order.empty() || p.order.front().field.isDocumentId();
  auto& st = p.descending ? scanDown_ : scanUp_;
  st.reset();
  st.bind(1, parent);
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    run.offer(st.text(0), st.blob(1), st.integer(2), st.integer(3), st.integer(4));
    if (inOrder && query.limit && run.live.size() >= run.limit()) break;
    run.trim();
  }
  st.reset();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    return fail(db_code::kUnavailable, "Local database query failed: " + db_.lastError());
  return run.finish();
}

}  // namespace tarnovella::cloud::detail
