/*
 * Shows client testimonials as cards with an avatar, a byline and a star rating, and lets the user
 * add, edit and delete them. The dialog trims its fields, keeps the rating within 1 to 5 and
 * passes an Input to the section, which completes it into a record and hands that to the storing
 * helpers inherited from PortfolioSection. The shown list is a copy, replaced by the constructor,
 * by setTestimonials and by onStored, each time followed by a rebuild of the cards. Positions in
 * that copy link the cards, the dialogs and the save and delete calls. An avatar starts as a
 * letter and changes to the client's picture when it has loaded.
 */
#include "features/portfolio/presentation/widgets/testimonials_management_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/transparent_scroll.h"

namespace tarnovella {
namespace {

// Shared by the dialog's star buttons and the stars on the cards, so both show a filled star in
// the same colour.
const QColor kGold{0xFF, 0xC1, 0x07};

// Turns a blank optional field into no value: " CEO " becomes "CEO", and spaces alone become
// nullopt.
std::optional<QString> optionalText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// A round picture of the client, or the letter on the accent colour while there is none (or it fails).
class Avatar final : public QLabel {
 public:
  // The letter is set up completely before any loading starts, so a missing address, a slow load
  // and a failed one all show the same thing. The corner radius of 22 is half of the 44 pixel
  // side, which makes the background a circle.
  Avatar(const PortfolioTestimonial& testimonial, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("avatar"));
    setFixedSize(44, 44);
    setAlignment(Qt::AlignCenter);
    setFont(portfolio_ui::font(18, QFont::DemiBold));
    setText(TestimonialsManagementWidget::avatarLetter(testimonial.clientName));
    setStyleSheet(
        QStringLiteral("QLabel { background-color: rgba(26, 188, 156, 50); color: #1ABC9C;"
                       " border-radius: 22px; }"));
    if (!testimonial.clientImageUrl || testimonial.clientImageUrl->isEmpty()) return;
    // The picture is asked for at 88 by 88, twice the side of the label, and showPicture scales it
    // down. The failure callback does nothing on purpose: the letter is already there.
    NetworkImageLoader::load(
        *testimonial.clientImageUrl, QSize(88, 88), ImageFit::cover, this,
        {.done = [this](const QPixmap& picture) { showPicture(picture); }, .failed = [](const QString&) {}});
  }

 private:
  void showPicture(const QPixmap& picture) {
    QPixmap round(size());
    // A new pixmap has undefined content, so the corners outside the circle must be made
    // transparent before painting.
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(rect()));
    painter.setClipPath(clip);
    // Expanding fills the whole square and lets the longer side stick out. A picture of 100 by 50
    // becomes 88 by 44 and is drawn at x = (44 - 88) / 2 = -22, so 22 pixels are cut off on each
    // side and the middle stays.
    const QPixmap scaled = picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
    setText(QString());
    setPixmap(round);
  }
};

}  // namespace

// ---- TestimonialDialog ----

TestimonialDialog::TestimonialDialog(TestimonialsManagementWidget* section,
                                     std::optional<PortfolioTestimonial> testimonial, std::optional<int> index)
    : QDialog(section), section_(section), testimonial_(std::move(testimonial)), index_(index) {
  // The dialog edits only when it has both the testimonial and its position; otherwise it opens as
  // an add.
  const bool editing = testimonial_ && index_;
  auto* outer = portfolio_ui::modalDialogFrame(
      this, QStringLiteral("TestimonialDialog"),
      editing ? QStringLiteral("Edit Testimonial") : QStringLiteral("Add Testimonial"), 420);
  setFixedWidth(420);
  auto* scroll = transparentScrollArea(this);
  // The area the fields scroll in is no stop of the focus: the dialog gives it to its first field.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("dialogBody"));
  body->setStyleSheet(QStringLiteral("QWidget#dialogBody { background: transparent; }"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 14, 0);  // room for the scroll bar, which is drawn over the content
  column->setSpacing(12);
  clientName_ = new portfolio_ui::Field(QStringLiteral("Client Name"), {}, 1, body);
  clientTitle_ = new portfolio_ui::Field(QStringLiteral("Client Title (Optional)"),
                                         QStringLiteral("e.g., CEO, Director"), 1, body);
  company_ = new portfolio_ui::Field(QStringLiteral("Company (Optional)"), QStringLiteral("e.g., Acme Corp"), 1, body);
  text_ = new portfolio_ui::Field(QStringLiteral("Testimonial"),
                                  QStringLiteral("What did the client say about your work?"), 4, body);
  for (portfolio_ui::Field* ruled : {clientName_, text_}) ruled->reserveErrorLine();
  column->addWidget(clientName_);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(clientTitle_);
  row->addWidget(company_);
  column->addLayout(row);
  column->addWidget(
      new portfolio_ui::Text(QStringLiteral("Rating"), 13, QFont::Medium, AppColors::secondaryText, 1, body));
  auto* starRow = new QHBoxLayout;
  starRow->setSpacing(2);
  for (int n = 1; n <= 5; ++n) {
    auto* star = new QToolButton(body);
    star->setObjectName(QStringLiteral("star%1").arg(n));
    star->setIconSize(QSize(26, 26));
    star->setCursor(Qt::PointingHandCursor);
    // Each button carries its own number, so a click on the fourth star sets the rating to 4. No
    // button stands for zero, hence a rating can be changed but not removed.
    connect(star, &QToolButton::clicked, this, [this, n] { setRating(n); });
    stars_.push_back(star);
    starRow->addWidget(star);
  }
  starRow->addStretch();
  column->addLayout(starRow);
  column->addWidget(text_);
  column->addStretch();
  // The body gets its layout before it is handed over, because a scroll area does not show a
  // widget whose layout is added later. The area owns the body from here on.
  scroll->setWidget(body);
  scroll->setMinimumHeight(440);
  outer->addWidget(scroll, 1);
  if (editing) {
    clientName_->setText(testimonial_->clientName);
    clientTitle_->setText(testimonial_->clientTitle.value_or(QString()));
    company_->setText(testimonial_->clientCompany.value_or(QString()));
    text_->setText(testimonial_->testimonial);
    // The clamp works on the 64-bit value, before the conversion to int, so a very large stored
    // rating ends as 5 instead of wrapping. A stored 0 opens as 1.
    rating_ = int(std::clamp<qint64>(testimonial_->rating, 1, 5));
  }
  // Called for an add as well, since this is what gives the stars their icons. It indexes stars_,
  // so it has to come after the loop that creates the five buttons.
  setRating(rating_);
  // The buttons go into the outer layout, not the scrolling body, so they stay in view while the
  // fields scroll.
  confirm_ =
      portfolio_ui::dialogButtons(this, outer, editing ? QStringLiteral("Update") : QStringLiteral("Add")).confirm;
  connect(confirm_, &QPushButton::clicked, this, &TestimonialDialog::confirm);
}

// Repaints all five stars rather than the changed one: a rating of 3 fills stars 1 to 3 and
// empties 4 and 5, whatever was shown before.
void TestimonialDialog::setRating(int rating) {
  rating_ = std::clamp(rating, 1, 5);
  for (int n = 1; n <= 5; ++n) {
    const bool filled = n <= rating_;
    stars_[std::size_t(n - 1)]->setIcon(MaterialIcons::icon(
        filled ? QStringLiteral("star") : QStringLiteral("star_border"), 26, filled ? kGold : AppColors::mutedText));
    // The state is also kept as a property, because an icon cannot be asked which star it shows.
    stars_[std::size_t(n - 1)]->setProperty("filled", filled);
  }
}

// Both required fields are checked before returning, so both messages can appear together, and an
// empty message clears an old one. The rating needs no check, as setRating keeps it in range.
void TestimonialDialog::confirm() {
  const bool nameMissing = clientName_->text().trimmed().isEmpty();
  const bool textMissing = text_->text().trimmed().isEmpty();
  clientName_->setError(nameMissing ? QStringLiteral("Client name is required") : QString());
  text_->setError(textMissing ? QStringLiteral("Testimonial is required") : QString());
  if (nameMissing || textMissing || !section_) return;
  // The texts are trimmed here, and saveTestimonial stores them as they come. Another caller has
  // to pass trimmed texts too.
  const TestimonialsManagementWidget::Input input{clientName_->text().trimmed(), optionalText(clientTitle_->text()),
                                                  optionalText(company_->text()), text_->text().trimmed(), rating_};
  if (section_->saveTestimonial(input, testimonial_ ? index_ : std::nullopt)) accept();
}

// ---- TestimonialsManagementWidget ----

TestimonialsManagementWidget::TestimonialsManagementWidget(SharedList<PortfolioTestimonial> testimonials,
                                                           QString portfolioId, QWidget* parent)
    : PortfolioSection(std::move(portfolioId), parent) {
  // cards_ must be set before the first fill, which builds the cards immediately.
  cards_ = cardColumn(QStringLiteral("TestimonialsManagementWidget"), QStringLiteral("Testimonials"),
                      QStringLiteral("Add Testimonial"), [this] { openDialog(); });
  initializeTestimonials(testimonials);
}

void TestimonialsManagementWidget::setTestimonials(const SharedList<PortfolioTestimonial>& testimonials) {
  if (testimonials == given_) return;
  initializeTestimonials(testimonials);
}

void TestimonialsManagementWidget::initializeTestimonials(const SharedList<PortfolioTestimonial>& testimonials) {
  // Remembering the source list next to the copy lets setTestimonials recognise a list it already
  // shows and skip the rebuild.
  given_ = testimonials;
  testimonials_ = testimonials.items();
  rebuildCards();
}

void TestimonialsManagementWidget::onStored(const PortfolioEntity& stored) {
  initializeTestimonials(stored.testimonials);
}

// "anna" gives "A" and an empty name gives "?". The test for emptiness must come first, because
// the next step reads the first character.
QString TestimonialsManagementWidget::avatarLetter(const QString& clientName) {
  if (clientName.isEmpty()) return QStringLiteral("?");
  // A whole character, so that a name starting with an emoji or a supplementary letter keeps it intact.
  const int length = clientName.at(0).isHighSurrogate() && clientName.size() > 1 ? 2 : 1;
  return clientName.left(length).toUpper();
}

// "CEO" and "Acme Corp" give "CEO at Acme Corp". With only one of them the join adds no " at ",
// and with neither the result is empty and the card leaves the line out.
QString TestimonialsManagementWidget::byline(const PortfolioTestimonial& testimonial) {
  QStringList parts;
  if (testimonial.clientTitle && !testimonial.clientTitle->isEmpty()) parts << *testimonial.clientTitle;
  if (testimonial.clientCompany && !testimonial.clientCompany->isEmpty()) parts << *testimonial.clientCompany;
  return parts.join(QStringLiteral(" at "));
}

TestimonialDialog* TestimonialsManagementWidget::openDialog(std::optional<int> index) {
  return openItemDialog<TestimonialDialog>(this, testimonials_, index);
}

QDialog* TestimonialsManagementWidget::confirmDelete(int index) {
  if (index < 0 || std::size_t(index) >= testimonials_.size()) return nullptr;
  const QString name = testimonials_[std::size_t(index)].clientName;
  // The section may be gone by the time the user answers, in which case the guarded pointer is
  // null and nothing is deleted.
  QPointer<TestimonialsManagementWidget> self(this);
  return portfolio_ui::confirmDelete(this, QStringLiteral("Delete Testimonial"),
                                     QStringLiteral("Are you sure you want to delete the testimonial from \"") + name +
                                         QStringLiteral("\"? This action cannot be undone."),
                                     [self, index] {
                                       if (self) self->performDeleteTestimonial(index);
                                     });
}

// Looks up the portfolio and checks the position before building anything, so a false result means
// nothing was sent. The shown list is not changed here.
bool TestimonialsManagementWidget::saveTestimonial(const Input& input, std::optional<int> index) {
  const std::optional<PortfolioLookup> found = lookUp();
  if (!found) return false;
  PortfolioTestimonial record;
  QString gone;
  if (index) {
    if (*index < 0 || std::size_t(*index) >= testimonials_.size()) return false;
    record = testimonials_[std::size_t(*index)];  // keeps id, order, createdAt and the client's picture
    // The message is made while the record still holds the old client name, the one the user sees
    // on the card. Further down it is overwritten with the typed name.
    gone = QStringLiteral("The testimonial from \"%1\" is no longer in this portfolio.").arg(record.clientName);
  } else {
    const DateTime now = DateTime::now();
    record.id = QString::number(now.millisecondsSinceEpoch());
    // The count before the addition serves as the order, so the first testimonial gets 0 and the
    // fourth gets 3.
    record.order = qint64(testimonials_.size());
    record.createdAt = now;
  }
  record.portfolioId = portfolioId();
  record.clientName = input.clientName;
  record.clientTitle = input.clientTitle;
  record.clientCompany = input.clientCompany;
  record.testimonial = input.testimonial;
  // The method is public, so the range is enforced here as well and not only in the dialog.
  record.rating = std::clamp(input.rating, 1, 5);
  // For an edit the flag is true and gone holds a message; for an add the flag is false and gone
  // is empty.
  return sendItem(*found, record, index.has_value(), &PortfolioEntity::testimonials,
                  &PortfolioEntity::Changes::testimonials, gone);
}

bool TestimonialsManagementWidget::performDeleteTestimonial(int index) {
  return deleteShownItem(testimonials_, index, &PortfolioEntity::testimonials, &PortfolioEntity::Changes::testimonials);
}

void TestimonialsManagementWidget::rebuildCards() {
  portfolio_ui::refillCards(
      cards_, int(testimonials_.size()),
      [this] {
        return portfolio_ui::emptyPanel(QStringLiteral("star_border"), QStringLiteral("No testimonials added yet"),
                                        QStringLiteral("Add client testimonials to build trust and credibility"), this);
      },
      [this](int i) { return buildCard(testimonials_[std::size_t(i)], i); });
}

QWidget* TestimonialsManagementWidget::buildStarRating(qint64 rating, QWidget* parent) {
  auto* stars = new QWidget(parent);
  stars->setObjectName(QStringLiteral("starRating"));
  auto* row = new QHBoxLayout(stars);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  for (int n = 1; n <= 5; ++n) {
    // No clamp is needed for a stored rating out of range: 0 or less leaves all five stars empty,
    // and 9 fills all five.
    const bool filled = n <= rating;
    auto* star = new QLabel(stars);
    star->setObjectName(filled ? QStringLiteral("filledStar") : QStringLiteral("emptyStar"));
    star->setPixmap(MaterialIcons::pixmap(filled ? QStringLiteral("star") : QStringLiteral("star_border"), 16,
                                          filled ? kGold : AppColors::mutedText));
    row->addWidget(star);
  }
  row->addStretch();
  return stars;
}

QWidget* TestimonialsManagementWidget::buildCard(const PortfolioTestimonial& testimonial, int index) {
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("itemCard"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, 12, 10, 12);
  row->setSpacing(12);
  row->addWidget(new Avatar(testimonial, card), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* name = new portfolio_ui::Text(testimonial.clientName, 15, QFont::DemiBold, AppColors::mainText, 1, card);
  name->setObjectName(QStringLiteral("clientName"));
  texts->addWidget(name);
  const QString by = byline(testimonial);
  // Without this test an empty byline would still take up a line and its spacing on the card.
  if (!by.isEmpty()) {
    auto* line = new portfolio_ui::Text(by, 12, QFont::Normal, AppColors::secondaryText, 1, card);
    line->setObjectName(QStringLiteral("byline"));
    texts->addWidget(line);
  }
  texts->addWidget(buildStarRating(testimonial.rating, card));
  auto* quote = new portfolio_ui::Text(testimonial.testimonial, 13, QFont::Normal, AppColors::mainText, {}, card);
  quote->setObjectName(QStringLiteral("testimonialText"));
  texts->addWidget(quote);
  row->addLayout(texts, 1);
  // The callbacks keep only the position, because the testimonial reference is valid just while
  // the card is being built.
  portfolio_ui::addItemActions(
      row, card, QStringLiteral("Edit Testimonial"), QStringLiteral("Delete Testimonial"),
      [this, index] { openDialog(index); }, [this, index] { confirmDelete(index); }, Qt::AlignTop);
  return card;
}

}  // namespace tarnovella
