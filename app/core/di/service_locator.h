#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tarnovella {

class ServiceLocatorError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Single instances by type key, each made by its factory at the first request and kept until reset.
// UI thread only.
class ServiceLocator final {
 public:
  template <class T>
  using Factory = std::function<std::shared_ptr<T>()>;

  // Registers a lazily made single instance under the key T; the factory asks the locator for what the
  // instance's constructor needs.
  template <class T>
  void registerLazySingleton(Factory<T> factory) {
    const std::type_index key(typeid(T));
    if (entries_.contains(key)) throw ServiceLocatorError("Type " + keyName<T>() + " is already registered");
    Entry entry;
    entry.name = keyName<T>();
    entry.factory = [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); };
    entries_.emplace(key, std::move(entry));
    order_.push_back(key);
  }

  // The instance of key T, made now when it is the first request. Throws ServiceLocatorError for a key that
  // is not registered.
  template <class T>
  std::shared_ptr<T> get() {
    return std::static_pointer_cast<T>(instanceFor(std::type_index(typeid(T)), keyName<T>()));
  }

  template <class T>
  bool isRegistered() const {
    return entries_.contains(std::type_index(typeid(T)));
  }
  // Whether the instance of key T has been made.
  template <class T>
  bool isCreated() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it != entries_.end() && it->second.instance != nullptr;
  }

  // Key names ("HomeRepository", without the namespace) in registration order, and of the instances made
  // so far in the order they were made.
  std::vector<std::string> registeredKeys() const;
  std::vector<std::string> createdKeys() const;

  // Drops every registration with the instances made so far, calling nothing on them.
  QCoro::Task<void> reset();
  void resetNow();

  template <class T>
  static std::string keyName() {
    return demangledName(typeid(T).name());
  }

 private:
  struct Entry {
    std::string name;
    std::function<std::shared_ptr<void>()> factory;
    std::shared_ptr<void> instance;
    bool creating = false;
  };

  static std::string demangledName(const char* mangled);
  std::shared_ptr<void> instanceFor(std::type_index key, const std::string& name);

  std::unordered_map<std::type_index, Entry> entries_;
  std::vector<std::type_index> order_;
  std::vector<std::type_index> creationOrder_;
};

namespace container {
// The application's one locator, made at its first use.
ServiceLocator& sl();

template <class T>
std::shared_ptr<T> get() {
  return sl().get<T>();
}
}  // namespace container

}  // namespace tarnovella
