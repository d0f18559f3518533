#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/utils/hash.h"
#include "core/utils/read_list.h"
#include "core/utils/shared_list.h"

namespace tarnovella {

// A list that a state or an event shows without copying it: it shares the list object it was made from,
// so a change that the owner of that object makes later shows through every value that shares it. Values
// compare element by element, in order. A list that a list read gave also says how many stored records that
// read left out (core/utils/read_list.h).
template <typename T>
class ReadOnlyList final {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  ReadOnlyList() : items_(std::make_shared<const std::vector<T>>()) {}
  // Shares the owner's list (the state holder's cached list).
  ReadOnlyList(std::shared_ptr<std::vector<T>> items) : items_(std::move(items)) {}        // NOLINT
  ReadOnlyList(std::shared_ptr<const std::vector<T>> items) : items_(std::move(items)) {}  // NOLINT
  // A list that is read-only already is shared as it is.
  ReadOnlyList(const SharedList<T>& items) : items_(items.storage()) {}                                     // NOLINT
  ReadOnlyList(std::vector<T> items) : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}  // NOLINT
  ReadOnlyList(std::initializer_list<T> items) : ReadOnlyList(std::vector<T>(items)) {}
  ReadOnlyList(ReadList<T> items)  // NOLINT
      : items_(std::make_shared<const std::vector<T>>(std::move(static_cast<std::vector<T>&>(items)))),
        unreadable_(items.unreadable) {}

  const std::vector<T>& items() const { return *items_; }
  std::size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  const T& operator[](std::size_t index) const { return (*items_)[index]; }
  const T& at(std::size_t index) const { return items_->at(index); }
  const_iterator begin() const { return items_->begin(); }
  const_iterator end() const { return items_->end(); }

  // How many stored records the read behind this list left out.
  int unreadable() const { return unreadable_; }
  // The same list, saying that its read left `count` records out.
  ReadOnlyList withUnreadable(int count) const {
    ReadOnlyList copy = *this;
    copy.unreadable_ = count;
    return copy;
  }

  // Whether both show the very same list object.
  bool isSameListAs(const ReadOnlyList& other) const { return items_ == other.items_; }

  bool operator==(const ReadOnlyList& other) const {
    return unreadable_ == other.unreadable_ && (items_ == other.items_ || *items_ == *other.items_);
  }
  std::size_t hashCode() const { return hashOf(*items_); }

 private:
  std::shared_ptr<const std::vector<T>> items_;
  int unreadable_ = 0;
};

}  // namespace tarnovella
