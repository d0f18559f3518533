/*
 * Implements copying with changes, hashing and text output for the portfolio records. The copyWith
 * methods start from a full copy and let pick choose, field by field, between the requested change
 * and the current value. The hashCode and toString methods each list their record's fields by
 * hand, in the same order, and the portfolio's own versions take in the nested records. A field
 * added to a record has to be added to these lists as well, or it will be missing from the hash
 * and the text.
 */
#include "features/portfolio/domain/entities/portfolio_entity.h"

#include "core/bloc/union.h"
#include "core/utils/hash.h"

namespace tarnovella {
namespace {

// For fields that always hold a value. The result refers to one of the arguments, so it must be
// copied before they go away, as the assignments in copyWith do.
template <typename T>
const T& pick(const std::optional<T>& change, const T& current) {
  return change ? *change : current;
}
// For fields that may be absent. With such a field the overload above would deduce two different
// types for T, so only this one fits. A change of 14.0 over 12.0 gives 14.0, and no change keeps
// 12.0; an absent change means "keep", so this overload cannot clear a value.
template <typename T>
std::optional<T> pick(const std::optional<T>& change, const std::optional<T>& current) {
  return change ? change : current;
}

}  // namespace

// Equal records must give equal hashes, so a field that equality ignores must not be hashed here.
std::size_t ContactInfo::hashCode() const {
  return hashValues(email, phone, website, address, city, state, country, postalCode);
}

QString ContactInfo::toString() const {
  // Each call adds one name and value and returns an object that takes the next pair; text() ends
  // the chain. The names are literals, so renaming a field does not change them.
  return RecordText("ContactInfo")("email", email)("phone", phone)("website", website)("address", address)(
             "city", city)("state", state)("country", country)("postalCode", postalCode)
      .text();
}

PortfolioGalleryItem PortfolioGalleryItem::copyWith(const Changes& changes) const {
  // Fields without a pick line below, such as id, imageUrl and order, come over from this copy
  // unchanged.
  PortfolioGalleryItem copy = *this;
  copy.title = pick(changes.title, title);
  copy.description = pick(changes.description, description);
  copy.category = pick(changes.category, category);
  return copy;
}

std::size_t PortfolioGalleryItem::hashCode() const {
  return hashValues(id, portfolioId, imageUrl, title, description, category, order, createdAt);
}

QString PortfolioGalleryItem::toString() const {
  return RecordText("PortfolioGalleryItem")("id", id)("portfolioId", portfolioId)("imageUrl", imageUrl)("title", title)(
             "description", description)("category", category)("order", order)("createdAt", createdAt)
      .text();
}

// The tags are hashed with the other fields, so two projects that differ only in their tags count
// as different input.
std::size_t PortfolioProject::hashCode() const {
  return hashValues(id, portfolioId, name, description, imageUrl, projectId, clientName, projectDate, tags, order,
                    createdAt);
}

QString PortfolioProject::toString() const {
  return RecordText("PortfolioProject")("id", id)("portfolioId", portfolioId)("name", name)("description", description)(
             "imageUrl", imageUrl)("projectId", projectId)("clientName", clientName)("projectDate", projectDate)(
             "tags", tags)("order", order)("createdAt", createdAt)
      .text();
}

std::size_t PortfolioService::hashCode() const {
  return hashValues(id, portfolioId, name, description, price, duration, features, order, createdAt);
}

QString PortfolioService::toString() const {
  return RecordText("PortfolioService")("id", id)("portfolioId", portfolioId)("name", name)("description", description)(
             "price", price)("duration", duration)("features", features)("order", order)("createdAt", createdAt)
      .text();
}

std::size_t PortfolioTestimonial::hashCode() const {
  return hashValues(id, portfolioId, clientName, clientTitle, clientCompany, clientImageUrl, testimonial, rating, order,
                    createdAt);
}

QString PortfolioTestimonial::toString() const {
  return RecordText("PortfolioTestimonial")("id", id)("portfolioId", portfolioId)("clientName", clientName)(
             "clientTitle", clientTitle)("clientCompany", clientCompany)("clientImageUrl", clientImageUrl)(
             "testimonial", testimonial)("rating", rating)("order", order)("createdAt", createdAt)
      .text();
}

std::size_t SocialLink::hashCode() const { return hashValues(id, portfolioId, platform, url, label, order, createdAt); }

QString SocialLink::toString() const {
  return RecordText("SocialLink")("id", id)("portfolioId", portfolioId)("platform", platform)("url", url)(
             "label", label)("order", order)("createdAt", createdAt)
      .text();
}

PortfolioTheme PortfolioTheme::copyWith(const Changes& changes) const {
  PortfolioTheme copy = *this;
  copy.layout = pick(changes.layout, layout);
  copy.colorScheme = pick(changes.colorScheme, colorScheme);
  copy.customPrimaryColor = pick(changes.customPrimaryColor, customPrimaryColor);
  copy.customSecondaryColor = pick(changes.customSecondaryColor, customSecondaryColor);
  copy.fontFamily = pick(changes.fontFamily, fontFamily);
  copy.fontSize = pick(changes.fontSize, fontSize);
  copy.showLogo = pick(changes.showLogo, showLogo);
  copy.showContactInfo = pick(changes.showContactInfo, showContactInfo);
  copy.showSocialLinks = pick(changes.showSocialLinks, showSocialLinks);
  // The time is not advanced automatically: a caller that changes the theme must pass a new
  // updatedAt, or the old one stays.
  copy.updatedAt = pick(changes.updatedAt, updatedAt);
  return copy;
}

std::size_t PortfolioTheme::hashCode() const {
  return hashValues(id, portfolioId, layout, colorScheme, customPrimaryColor, customSecondaryColor, fontFamily,
                    fontSize, showLogo, showContactInfo, showSocialLinks, createdAt, updatedAt);
}

QString PortfolioTheme::toString() const {
  return RecordText("PortfolioTheme")("id", id)("portfolioId", portfolioId)("layout", layout)(
             "colorScheme", colorScheme)("customPrimaryColor", customPrimaryColor)(
             "customSecondaryColor", customSecondaryColor)("fontFamily", fontFamily)("fontSize", fontSize)(
             "showLogo", showLogo)("showContactInfo", showContactInfo)("showSocialLinks", showSocialLinks)(
             "createdAt", createdAt)("updatedAt", updatedAt)
      .text();
}

PortfolioEntity PortfolioEntity::copyWith(const Changes& changes) const {
  PortfolioEntity copy = *this;
  // The id can be replaced here, but the items and the theme keep the portfolioId they already
  // carry. A caller giving the portfolio a new id has to pass updated lists and a theme if those
  // should follow.
  copy.id = pick(changes.id, id);
  copy.galleries = pick(changes.galleries, galleries);
  copy.projects = pick(changes.projects, projects);
  copy.services = pick(changes.services, services);
  copy.testimonials = pick(changes.testimonials, testimonials);
  copy.socialLinks = pick(changes.socialLinks, socialLinks);
  copy.theme = pick(changes.theme, theme);
  copy.status = pick(changes.status, status);
  copy.createdAt = pick(changes.createdAt, createdAt);
  // As with the theme, this stays as it was unless the caller supplies it. Name, description,
  // images and contact details have no pick line and always come from the current record.
  copy.updatedAt = pick(changes.updatedAt, updatedAt);
  return copy;
}

// Hashes the nested lists, contact details and theme too, so the cost grows with the content of
// the portfolio.
std::size_t PortfolioEntity::hashCode() const {
  return hashValues(id, name, description, profileImageUrl, logoUrl, contactInfo, galleries, projects, services,
                    testimonials, socialLinks, theme, status, createdAt, updatedAt);
}

QString PortfolioEntity::toString() const {
  return RecordText("PortfolioEntity")("id", id)("name", name)("description", description)(
             "profileImageUrl", profileImageUrl)("logoUrl", logoUrl)("contactInfo", contactInfo)(
             "galleries", galleries)("projects", projects)("services", services)("testimonials", testimonials)(
             "socialLinks", socialLinks)("theme", theme)("status", status)("createdAt", createdAt)("updatedAt",
                                                                                                   updatedAt)
      .text();
}

}  // namespace tarnovella
