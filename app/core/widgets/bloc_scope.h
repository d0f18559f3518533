#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include "core/di/service_locator.h"

namespace tarnovella {

// Offers state holders to every screen below a widget, by type. Each offer is lazy: the instance is made
// (or fetched) at the first lookup. The holders the scope made for its own offers are closed when the scope's
// widget is taken down; instances handed in with provideValue belong to someone else and are left alone.
class BlocScope final : public QObject {
  Q_OBJECT

 public:
  explicit BlocScope(QWidget* host);
  ~BlocScope() override;

  template <class B>
  void provide(std::function<std::shared_ptr<B>()> create) {
    add(
        std::type_index(typeid(B)), ServiceLocator::keyName<B>(),
        [create = std::move(create)]() -> std::shared_ptr<void> { return create(); },
        [](void* instance) { closeBloc(*static_cast<B*>(instance)); });
  }
  template <class B>
  void provideValue(std::shared_ptr<B> value) {
    add(
        std::type_index(typeid(B)), ServiceLocator::keyName<B>(), [value]() -> std::shared_ptr<void> { return value; },
        nullptr);
  }
  // The offer takes its instance from the application's service locator at the first lookup.
  template <class B>
  void provideFromLocator() {
    provide<B>([] { return container::sl().get<B>(); });
  }

  template <class B>
  bool provides() const {
    return find(std::type_index(typeid(B))) != nullptr;
  }
  // Whether a screen has looked B up (so that the scope holds it).
  template <class B>
  bool isTaken() const {
    const Offer* offer = find(std::type_index(typeid(B)));
    return offer && offer->instance;
  }
  template <class B>
  std::shared_ptr<B> get() {
    return std::static_pointer_cast<B>(take(std::type_index(typeid(B))));
  }

  // Offers in the order they were made (key names).
  std::vector<std::string> offers() const;

  // The scopes attached to widget, nearest first.
  static std::vector<BlocScope*> scopesOf(const QWidget* widget);

  template <class B>
  static void closeBloc(B& bloc) {
    if constexpr (requires { bloc.close(); }) {
      bloc.close();  // a close that runs on is left to finish on its own
    }
  }

 private:
  struct Offer {
    std::type_index key;
    std::string name;
    std::function<std::shared_ptr<void>()> create;
    std::function<void(void*)> close;
    std::shared_ptr<void> instance;
  };
  void add(std::type_index key, std::string name, std::function<std::shared_ptr<void>()> create,
           std::function<void(void*)> close);
  const Offer* find(std::type_index key) const;
  std::shared_ptr<void> take(std::type_index key);

  std::vector<Offer> offers_;
};

class BlocNotFound final : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The state holder of type B offered nearest above from (from itself included). Throws BlocNotFound when
// no screen above offers it.
template <class B>
std::shared_ptr<B> findBlocPtr(const QWidget* from) {
  for (const QWidget* widget = from; widget; widget = widget->parentWidget()) {
    for (BlocScope* scope : BlocScope::scopesOf(widget)) {
      if (scope->provides<B>()) return scope->get<B>();
    }
  }
  throw BlocNotFound("No screen above offers " + ServiceLocator::keyName<B>());
}

// As findBlocPtr, but null when no screen above offers B.
template <class B>
std::shared_ptr<B> findBlocOrNull(const QWidget* from) {
  try {
    return findBlocPtr<B>(from);
  } catch (const BlocNotFound&) {
    return nullptr;
  }
}

template <class B>
B& findBloc(const QWidget* from) {
  return *findBlocPtr<B>(from);
}

}  // namespace tarnovella
