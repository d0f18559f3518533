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
// records never walks hundreds of photos. A change is a new list.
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

// One immutable value (a map, say) that records share as SharedList shares its list: copies hand on the same
// object, two values are equal only when they are the very same object, and hash by that identity.
template <typename T>
class SharedValue final {
 public:
  using value_type = T;

  // The one default value of this kind: records made without one are equal in that field.
  SharedValue() : value_(none()) {}
  SharedValue(T value)  // NOLINT: a plain value becomes a new shared one
      : value_(std::make_shared<const T>(std::move(value))) {}

  const T& get() const { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }

  bool operator==(const SharedValue& other) const { return value_ == other.value_; }
  std::size_t hashCode() const { return std::hash<const void*>()(value_.get()); }

 private:
  static const std::shared_ptr<const T>& none() {
    static const auto nothing = std::make_shared<const T>();
    return nothing;
  }

  std::shared_ptr<const T> value_;
};

}  // namespace tarnovella
