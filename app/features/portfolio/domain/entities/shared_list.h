#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tarnovella {

// An immutable list that records share instead of copying: copying a record, or a copy made by copyWith,
// hands on the same list object. Two lists are equal only when they are the very same object (equal
// contents in two separately made lists are unequal), and hash by that identity, so comparing two
// portfolios never walks hundreds of photos. A change is a new list.
template <typename T>
class SharedList final {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  // The one empty list of this kind: records made without a list are equal in that field.
  SharedList() : items_(none()) {}
  SharedList(std::vector<T> items)  // NOLINT: a plain list becomes a new shared one
      : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& items() const { return *items_; }
  // The storage itself, for views that must share it rather than copy it.
  const std::shared_ptr<const std::vector<T>>& storage() const { return items_; }

  std::size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  const T& operator[](std::size_t index) const { return (*items_)[index]; }
  const T& at(std::size_t index) const { return items_->at(index); }
  const_iterator begin() const { return items_->begin(); }
  const_iterator end() const { return items_->end(); }

  bool operator==(const SharedList& other) const { return items_ == other.items_; }
  std::size_t hashCode() const { return std::hash<const void*>()(items_.get()); }

 private:
  static const std::shared_ptr<const std::vector<T>>& none() {
    static const auto nothing = std::make_shared<const std::vector<T>>();
    return nothing;
  }

  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace tarnovella
