#pragma once

#include <QDialog>
#include <QPointer>
#include <QToolButton>

#include <optional>
#include <vector>

#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

class QVBoxLayout;

namespace tarnovella {

class TestimonialsManagementWidget;

// Adding a testimonial (none given) or editing one, with its rating of one to five stars.
class TestimonialDialog final : public QDialog {
  Q_OBJECT

 public:
  TestimonialDialog(TestimonialsManagementWidget* section, std::optional<PortfolioTestimonial> testimonial,
                    std::optional<int> index);
  portfolio_ui::Field* clientNameField() const { return clientName_; }
  portfolio_ui::Field* clientTitleField() const { return clientTitle_; }
  portfolio_ui::Field* companyField() const { return company_; }
  portfolio_ui::Field* testimonialField() const { return text_; }
  int rating() const { return rating_; }
  // Star n (1 to 5): a tap sets the rating to n.
  QToolButton* star(int n) const { return stars_[std::size_t(n - 1)]; }
  QPushButton* confirmButton() const { return confirm_; }

 private:
  void setRating(int rating);
  void confirm();

  QPointer<TestimonialsManagementWidget> section_;
  std::optional<PortfolioTestimonial> testimonial_;
  std::optional<int> index_;
  portfolio_ui::Field* clientName_ = nullptr;
  portfolio_ui::Field* clientTitle_ = nullptr;
  portfolio_ui::Field* company_ = nullptr;
  portfolio_ui::Field* text_ = nullptr;
  std::vector<QToolButton*> stars_;
  int rating_ = 5;
  QPushButton* confirm_ = nullptr;
};

// The editor's "Testimonials" section: what clients said, with their rating, each change stored at once.
class TestimonialsManagementWidget final : public PortfolioSection {
  Q_OBJECT

 public:
  TestimonialsManagementWidget(SharedList<PortfolioTestimonial> testimonials, QString portfolioId, QWidget* parent);

  void setTestimonials(const SharedList<PortfolioTestimonial>& testimonials);
  const std::vector<PortfolioTestimonial>& testimonials() const { return testimonials_; }

  TestimonialDialog* openDialog(std::optional<int> index = std::nullopt);
  QDialog* confirmDelete(int index);

  struct Input {
    QString clientName;
    std::optional<QString> clientTitle;
    std::optional<QString> clientCompany;
    QString testimonial;
    int rating = 5;
  };
  // False when no portfolio was found (nothing sent).
  bool saveTestimonial(const Input& input, std::optional<int> index);
  bool performDeleteTestimonial(int index);

  // What a card's avatar shows without a picture: the name's first character upper-cased, or "?".
  static QString avatarLetter(const QString& clientName);
  // Title and company, those present and not empty, joined by " at ".
  static QString byline(const PortfolioTestimonial& testimonial);

 protected:
  void onStored(const PortfolioEntity& stored) override;

 private:
  void initializeTestimonials(const SharedList<PortfolioTestimonial>& testimonials);
  void rebuildCards();
  QWidget* buildCard(const PortfolioTestimonial& testimonial, int index);
  QWidget* buildStarRating(qint64 rating, QWidget* parent);

  SharedList<PortfolioTestimonial> given_;
  std::vector<PortfolioTestimonial> testimonials_;
  QVBoxLayout* cards_ = nullptr;
};

}  // namespace tarnovella
