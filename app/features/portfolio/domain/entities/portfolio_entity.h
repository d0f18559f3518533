#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

#include "core/utils/date_time.h"
#include "features/portfolio/domain/entities/portfolio_enums.h"
#include "core/utils/shared_list.h"

namespace tarnovella {

// The records of a public portfolio. All are values that are never changed once made: a change is a new
// record, built directly or with copyWith, and a copy shares the lists of the record it came from. Dates
// are local times. Equality compares every field in order, lists by identity (see SharedList); the text
// form names every field ("ContactInfo(email: ..., phone: ..., ...)", absent values as null).

struct ContactInfo {
  std::optional<QString> email{};
  std::optional<QString> phone{};
  std::optional<QString> website{};
  std::optional<QString> address{};
  std::optional<QString> city{};
  std::optional<QString> state{};
  std::optional<QString> country{};
  std::optional<QString> postalCode{};

  bool operator==(const ContactInfo&) const = default;
  std::size_t hashCode() const;
  QString toString() const;
};

struct PortfolioGalleryItem {
  QString id{};
  QString portfolioId{};
  QString imageUrl{};
  std::optional<QString> title{};
  std::optional<QString> description{};
  std::optional<QString> category{};
  qint64 order = 0;
  DateTime createdAt{};

  // What a copy may replace; an absent value keeps the current one.
  struct Changes {
    std::optional<QString> title = std::nullopt;
    std::optional<QString> description = std::nullopt;
    std::optional<QString> category = std::nullopt;
  };
  PortfolioGalleryItem copyWith() const { return *this; }
  PortfolioGalleryItem copyWith(const Changes& changes) const;

  bool operator==(const PortfolioGalleryItem&) const = default;
  std::size_t hashCode() const;
  QString toString() const;
};

struct PortfolioProject {
  QString id{};
  QString portfolioId{};
  QString name{};
  QString description{};
  std::optional<QString> imageUrl{};
  std::optional<QString> projectId{};
  std::optional<QString> clientName{};
  std::optional<DateTime> projectDate{};
  SharedList<QString> tags{};
  qint64 order = 0;
  DateTime createdAt{};

  bool operator==(const PortfolioProject&) const = default;
  std::size_t hashCode() const;
  QString toString() const;
};

struct PortfolioService {
  QString id{};
  QString portfolioId{};
  QString name{};
  QString description{};
  std::optional<QString> price{};
  std::optional<QString> duration{};
  SharedList<QString> features{};
  qint64 order = 0;
  DateTime createdAt{};

  bool operator==(const PortfolioService&) const = default;
  std::size_t hashCode() const;
  QString toString() const;
};

struct PortfolioTestimonial {
  QString id{};
  QString portfolioId{};
  QString clientName{};
  std::optional<QString> clientTitle{};
  std::optional<QString> clientCompany{};
  std::optional<QString> clientImageUrl{};
  QString testimonial{};
  qint64 rating = 0;
  qint64 order = 0;
  DateTime createdAt{};

  bool operator==(const PortfolioTestimonial&) const = default;
  std::size_t hashCode() const;
  QString toString() const;
};

struct SocialLink {
  QString id{};
  QString portfolioId{};
  SocialPlatform platform = SocialPlatform::instagram;
  QString url{};
  std::optional<QString> label{};
  qint64 order = 0;
  DateTime createdAt{};

  bool operator==(const SocialLink&) const = default;
  std::size_t hashCode() const;
  QString toString() const;
};

struct PortfolioTheme {
  QString id{};
  QString portfolioId{};
  PortfolioLayout layout = PortfolioLayout::grid;
  PortfolioColorScheme colorScheme = PortfolioColorScheme::adobeBlue;
  std::optional<QString> customPrimaryColor{};
  std::optional<QString> customSecondaryColor{};
  std::optional<QString> fontFamily{};
  std::optional<double> fontSize{};
  bool showLogo = false;
  bool showContactInfo = false;
  bool showSocialLinks = false;
  DateTime createdAt{};
  DateTime updatedAt{};

  // What a copy may replace; an absent value keeps the current one (so a copy cannot clear a colour).
  struct Changes {
    std::optional<PortfolioLayout> layout = std::nullopt;
    std::optional<PortfolioColorScheme> colorScheme = std::nullopt;
    std::optional<QString> customPrimaryColor = std::nullopt;
    std::optional<QString> customSecondaryColor = std::nullopt;
    std::optional<QString> fontFamily = std::nullopt;
    std::optional<double> fontSize = std::nullopt;
    std::optional<bool> showLogo = std::nullopt;
    std::optional<bool> showContactInfo = std::nullopt;
    std::optional<bool> showSocialLinks = std::nullopt;
    std::optional<DateTime> updatedAt = std::nullopt;
  };
  PortfolioTheme copyWith() const { return *this; }
  PortfolioTheme copyWith(const Changes& changes) const;

  bool operator==(const PortfolioTheme&) const = default;
  std::size_t hashCode() const;
  QString toString() const;
};

// One public portfolio. Its id is its document id, empty until the store gives it one. The owner is not
// part of the record: the store writes it beside the record's fields.
struct PortfolioEntity {
  QString id{};
  QString name{};
  QString description{};
  std::optional<QString> profileImageUrl{};
  std::optional<QString> logoUrl{};
  ContactInfo contactInfo{};
  SharedList<PortfolioGalleryItem> galleries{};
  SharedList<PortfolioProject> projects{};
  SharedList<PortfolioService> services{};
  SharedList<PortfolioTestimonial> testimonials{};
  SharedList<SocialLink> socialLinks{};
  PortfolioTheme theme{};
  PortfolioStatus status = PortfolioStatus::draft;
  DateTime createdAt{};
  DateTime updatedAt{};

  // What a copy may replace; name, description, pictures and contact details always carry over.
  struct Changes {
    std::optional<QString> id = std::nullopt;
    std::optional<SharedList<PortfolioGalleryItem>> galleries = std::nullopt;
    std::optional<SharedList<PortfolioProject>> projects = std::nullopt;
    std::optional<SharedList<PortfolioService>> services = std::nullopt;
    std::optional<SharedList<PortfolioTestimonial>> testimonials = std::nullopt;
    std::optional<SharedList<SocialLink>> socialLinks = std::nullopt;
    std::optional<PortfolioTheme> theme = std::nullopt;
    std::optional<PortfolioStatus> status = std::nullopt;
    std::optional<DateTime> createdAt = std::nullopt;
    std::optional<DateTime> updatedAt = std::nullopt;
  };
  PortfolioEntity copyWith() const { return *this; }
  PortfolioEntity copyWith(const Changes& changes) const;

  bool operator==(const PortfolioEntity&) const = default;
  std::size_t hashCode() const;
  QString toString() const;
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::PortfolioEntity> {
  std::size_t operator()(const tarnovella::PortfolioEntity& portfolio) const noexcept { return portfolio.hashCode(); }
};
