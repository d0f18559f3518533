#include "core/di/service_locator.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tarnovella {

std::string ServiceLocator::demangledName(const char* mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && plain) ? std::string(plain) : std::string(mangled);
  std::free(plain);
  constexpr std::string_view prefix = "tarnovella::";
  if (name.starts_with(prefix)) name.erase(0, prefix.size());
  return name;
}

std::shared_ptr<void> ServiceLocator::instanceFor(std::type_index key, const std::string& name) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    throw ServiceLocatorError("Type " + name + " is not registered in the service locator");
  }
  if (it->second.instance) return it->second.instance;
  if (it->second.creating) throw ServiceLocatorError("Type " + name + " needs itself to be made");
  it->second.creating = true;
  std::shared_ptr<void> made;
  try {
    made = it->second.factory();
  } catch (...) {
    // The factory may have reset the locator; look the entry up again.
    auto again = entries_.find(key);
    if (again != entries_.end()) again->second.creating = false;
    throw;
  }
  auto again = entries_.find(key);
  if (again == entries_.end()) return made;  // reset while making it: hand it out, keep nothing
  again->second.creating = false;
  again->second.instance = made;
  creationOrder_.push_back(key);
  return made;
}

std::vector<std::string> ServiceLocator::registeredKeys() const {
  std::vector<std::string> keys;
  for (const auto& key : order_) keys.push_back(entries_.at(key).name);
  return keys;
}

std::vector<std::string> ServiceLocator::createdKeys() const {
  std::vector<std::string> keys;
  for (const auto& key : creationOrder_) {
    auto it = entries_.find(key);
    if (it != entries_.end()) keys.push_back(it->second.name);
  }
  return keys;
}

void ServiceLocator::resetNow() {
  // Move everything out first, so that destructors that look at the locator find it already empty.
  auto entries = std::move(entries_);
  entries_.clear();
  order_.clear();
  creationOrder_.clear();
  entries.clear();
}

QCoro::Task<void> ServiceLocator::reset() {
  resetNow();
  co_return;
}

namespace container {
ServiceLocator& sl() {
  static ServiceLocator locator;
  return locator;
}
}  // namespace container

}  // namespace tarnovella
