#pragma once

#include <QString>

#include "core/cloud/cloud_values.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"

namespace tarnovella {

// The stored forms of the portfolio records: one "portfolios/<id>" document per portfolio, read by the
// public web app too, so key order, value kinds and date texts are kept exactly. They add no fields.
//
// toMap writes every key, absent values as null; whole numbers as integers, fontSize as a double; dates as
// local ISO-8601 texts with 3 or 6 fraction digits. fromMap is strict: a missing or null required key, a
// value of another kind (a double where a whole number belongs, a whole number as fontSize, a timestamp in
// a nested date), or a name that matches no enumeration value throws std::invalid_argument naming the key
// and the value found. Unknown keys (the owner's userId among them) are ignored.

struct ContactInfoModel : ContactInfo {
  static ContactInfoModel fromEntity(const ContactInfo& entity) { return ContactInfoModel{entity}; }
  static ContactInfoModel fromMap(const CloudMap& map);
  CloudMap toMap() const;
};

struct PortfolioGalleryItemModel : PortfolioGalleryItem {
  static PortfolioGalleryItemModel fromEntity(const PortfolioGalleryItem& entity) {
    return PortfolioGalleryItemModel{entity};
  }
  static PortfolioGalleryItemModel fromMap(const CloudMap& map);
  CloudMap toMap() const;
};

struct PortfolioProjectModel : PortfolioProject {
  static PortfolioProjectModel fromEntity(const PortfolioProject& entity) { return PortfolioProjectModel{entity}; }
  static PortfolioProjectModel fromMap(const CloudMap& map);
  CloudMap toMap() const;
};

struct PortfolioServiceModel : PortfolioService {
  static PortfolioServiceModel fromEntity(const PortfolioService& entity) { return PortfolioServiceModel{entity}; }
  static PortfolioServiceModel fromMap(const CloudMap& map);
  CloudMap toMap() const;
};

struct PortfolioTestimonialModel : PortfolioTestimonial {
  static PortfolioTestimonialModel fromEntity(const PortfolioTestimonial& entity) {
    return PortfolioTestimonialModel{entity};
  }
  static PortfolioTestimonialModel fromMap(const CloudMap& map);
  CloudMap toMap() const;
};

struct SocialLinkModel : SocialLink {
  static SocialLinkModel fromEntity(const SocialLink& entity) { return SocialLinkModel{entity}; }
  static SocialLinkModel fromMap(const CloudMap& map);
  CloudMap toMap() const;
};

struct PortfolioThemeModel : PortfolioTheme {
  static PortfolioThemeModel fromEntity(const PortfolioTheme& entity) { return PortfolioThemeModel{entity}; }
  static PortfolioThemeModel fromMap(const CloudMap& map);
  CloudMap toMap() const;
};

struct PortfolioModel : PortfolioEntity {
  // The document form of any portfolio. The item forms add nothing to the items, so the lists are shared,
  // not rebuilt: the model equals the entity it was made from.
  static PortfolioModel fromEntity(const PortfolioEntity& entity) { return PortfolioModel{entity}; }
  static PortfolioModel fromMap(const CloudMap& map);
  CloudMap toMap() const;
  // The JSON text of toMap(), keys in the same order.
  QString toJson() const;

  // As PortfolioEntity::copyWith, keeping the document form.
  PortfolioModel copyWith() const { return *this; }
  PortfolioModel copyWith(const Changes& changes) const { return PortfolioModel{PortfolioEntity::copyWith(changes)}; }
};

}  // namespace tarnovella
