// Portfolios to test with: one with every part filled in, and its stored form.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "core/utils/date_time.h"
#include "features/portfolio/data/models/portfolio_model.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"

namespace tarnovella::testing {

// Builds portfolio values with fixed contents for tests to work on. localTime turns calendar
// parts, read in the machine's own time zone, into a DateTime, and both galleryItem and
// fullPortfolio take their times from it, so a sample names the same wall clock time everywhere
// but a different instant in another zone. The id given to fullPortfolio is passed on to its
// galleries and other child records, which keeps them pointing at their parent.
inline DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms, int micros = 0) {
  const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
  // Milliseconds times 1000 are microseconds, and micros adds the part that QTime cannot hold: 125
  // ms with 456 micros ends in .125456 s. Keep micros within 0 to 999, or it runs into the
  // milliseconds.
  return DateTime::fromMicrosecondsSinceEpoch(local.toMSecsSinceEpoch() * 1000 + micros);
}

// Title and picture name follow from the id ("g1" gives "Title g1" and g1.jpg). The creation time
// is the same for each item, so only order can put them in sequence.
inline PortfolioGalleryItem galleryItem(const QString& id, qint64 order, const QString& portfolioId = "pf1") {
  return PortfolioGalleryItem{
      id,         portfolioId, "http://127.0.0.1/img/" + id + ".jpg", "Title " + id, std::nullopt,
      "weddings", order,       localTime(2024, 3, 1, 10, 0, 0, 0)};
}

// A portfolio with one item of every kind, optional fields both set and absent, dates with and without
// microseconds.
inline PortfolioEntity fullPortfolio(const QString& id = "pf1") {
  PortfolioEntity p;
  p.id = id;
  p.name = "Lakeside Studio";
  p.description = "Weddings and portraits by the lake";
  p.profileImageUrl = "http://127.0.0.1/profile.jpg";
  p.contactInfo.email = "hello@lakeside.test";
  p.contactInfo.city = "Annecy";
  p.galleries = {galleryItem("g1", 0, id), galleryItem("g2", 1, id)};
  p.projects = {PortfolioProject{"pr1", id, "Alpine wedding", "Two days in the mountains", std::nullopt, std::nullopt,
                                 "M. & J.", localTime(2023, 8, 12, 0, 0, 0, 0), SharedList<QString>{"wedding", "alps"},
                                 0, localTime(2024, 3, 2, 11, 0, 0, 0)}};
  p.services = {PortfolioService{"s1", id, "Full day", "Ten hours of coverage", "2,400 EUR", std::nullopt,
                                 SharedList<QString>{"Two shooters", "Online gallery"}, 0,
                                 localTime(2024, 3, 3, 12, 0, 0, 0)}};
  p.testimonials = {PortfolioTestimonial{"t1", id, "Jo", "Bride", std::nullopt, std::nullopt, "Wonderful!", 5, 0,
                                         localTime(2024, 3, 4, 13, 0, 0, 0)}};
  p.socialLinks = {SocialLink{"l1", id, SocialPlatform::instagram, "https://instagram.test/lakeside", std::nullopt, 0,
                              localTime(2024, 3, 5, 14, 0, 0, 0)}};
  // The later time is 42 microseconds past a whole second, so cutting it to milliseconds would
  // change it.
  p.theme = PortfolioTheme{"th1",
                           id,
                           PortfolioLayout::masonry,
                           PortfolioColorScheme::custom,
                           "#112233",
                           std::nullopt,
                           "Inter",
                           16.0,
                           true,
                           true,
                           false,
                           localTime(2024, 3, 1, 9, 0, 0, 0),
                           localTime(2024, 3, 6, 9, 0, 0, 0, 42)};
  p.status = PortfolioStatus::draft;
  p.createdAt = localTime(2024, 3, 1, 9, 0, 0, 0);
  p.updatedAt = localTime(2024, 3, 6, 9, 15, 30, 125, 456);
  return p;
}

}  // namespace tarnovella::testing
