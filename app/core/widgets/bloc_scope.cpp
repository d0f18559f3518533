#include "core/widgets/bloc_scope.h"

namespace tarnovella {

BlocScope::BlocScope(QWidget* host) : QObject(host) { setObjectName(QStringLiteral("tvBlocScope")); }

BlocScope::~BlocScope() {
  // Close in reverse order of the offers: a later holder may depend on an earlier one.
  for (auto it = offers_.rbegin(); it != offers_.rend(); ++it) {
    if (it->instance && it->close) it->close(it->instance.get());
  }
}

void BlocScope::add(std::type_index key, std::string name, std::function<std::shared_ptr<void>()> create,
                    std::function<void(void*)> close) {
  for (Offer& offer : offers_) {
    if (offer.key == key) {
      offer = Offer{key, std::move(name), std::move(create), std::move(close), nullptr};
      return;
    }
  }
  offers_.push_back(Offer{key, std::move(name), std::move(create), std::move(close), nullptr});
}

const BlocScope::Offer* BlocScope::find(std::type_index key) const {
  for (const Offer& offer : offers_) {
    if (offer.key == key) return &offer;
  }
  return nullptr;
}

std::shared_ptr<void> BlocScope::take(std::type_index key) {
  for (Offer& offer : offers_) {
    if (offer.key != key) continue;
    if (!offer.instance) offer.instance = offer.create();
    return offer.instance;
  }
  throw BlocNotFound("This scope does not offer the requested state holder");
}

std::vector<std::string> BlocScope::offers() const {
  std::vector<std::string> names;
  for (const Offer& offer : offers_) names.push_back(offer.name);
  return names;
}

std::vector<BlocScope*> BlocScope::scopesOf(const QWidget* widget) {
  std::vector<BlocScope*> scopes;
  if (!widget) return scopes;
  const auto children = widget->findChildren<BlocScope*>(QString(), Qt::FindDirectChildrenOnly);
  for (auto it = children.rbegin(); it != children.rend(); ++it) scopes.push_back(*it);
  return scopes;
}

}  // namespace tarnovella
