/*
 * Shows a portfolio's services as cards and lets the user add, edit and delete them through
 * dialogs. The dialog checks only its two required fields and passes on the raw text; the section
 * trims it, builds a PortfolioService and hands that to the storing helpers it inherits from
 * PortfolioSection. The list arrives through the constructor, setServices or onStored, and all
 * three end in one method that remembers the source list, copies its items and rebuilds the cards.
 * Cards and dialogs refer to a service by its position in that copy, so the cards have to be
 * rebuilt whenever the copy is replaced.
 */
#include "features/portfolio/presentation/widgets/services_management_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "core/async/clock.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"

namespace tarnovella {
namespace {

// Blank input becomes nullopt rather than an empty string, so buildCard can decide on a chip by
// testing the optional alone: " $100 " gives "$100", three spaces give no value.
std::optional<QString> optionalText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// ---- ServiceDialog ----

ServiceDialog::ServiceDialog(ServicesManagementWidget* section, std::optional<PortfolioService> service,
                             std::optional<int> index)
    : QDialog(section), section_(section), service_(std::move(service)), index_(index) {
  // Editing needs both the service and its position. If either is absent, the dialog takes the
  // title, button text and unfilled fields of an add.
  const bool editing = service_ && index_;
  auto* column =
      portfolio_ui::modalDialogFrame(this, QStringLiteral("ServiceDialog"),
                                     editing ? QStringLiteral("Edit Service") : QStringLiteral("Add Service"), 460);
  name_ = new portfolio_ui::Field(QStringLiteral("Service Name"), {}, 1, this);
  description_ = new portfolio_ui::Field(QStringLiteral("Description"), {}, 3, this);
  // Only the two fields that confirm() can mark with an error get a reserved error line.
  for (portfolio_ui::Field* ruled : {name_, description_}) ruled->reserveErrorLine();
  price_ = new portfolio_ui::Field(QStringLiteral("Price (Optional)"), QStringLiteral("e.g., $100, Starting at $50"), 1,
                                   this);
  duration_ =
      new portfolio_ui::Field(QStringLiteral("Duration (Optional)"), QStringLiteral("e.g., 2 hours, 1 day"), 1, this);
  features_ =
      new portfolio_ui::Field(QStringLiteral("Features (comma-separated)"),
                              QStringLiteral("e.g., Professional editing, Fast delivery, Multiple revisions"), 3, this);
  column->addWidget(name_);
  column->addWidget(description_);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(price_);
  row->addWidget(duration_);
  column->addLayout(row);
  column->addWidget(features_);
  if (editing) {
    name_->setText(service_->name);
    description_->setText(service_->description);
    price_->setText(service_->price.value_or(QString()));
    duration_->setText(service_->duration.value_or(QString()));
    // The separator matches what parseFeatures undoes on saving: "Fast" and "Quiet" are shown as
    // "Fast, Quiet" and come back as the same two features, trimmed.
    features_->setText(QStringList(service_->features.begin(), service_->features.end()).join(QStringLiteral(", ")));
  }
  confirm_ =
      portfolio_ui::dialogButtons(this, column, editing ? QStringLiteral("Update") : QStringLiteral("Add")).confirm;
  connect(confirm_, &QPushButton::clicked, this, &ServiceDialog::confirm);
}

// Both required fields are judged before the early return, so two messages can show at once. A
// field that is now filled gets an empty message, which replaces the one from an earlier try.
void ServiceDialog::confirm() {
  const bool nameMissing = name_->text().trimmed().isEmpty();
  const bool descriptionMissing = description_->text().trimmed().isEmpty();
  name_->setError(nameMissing ? QStringLiteral("Service name is required") : QString());
  description_->setError(descriptionMissing ? QStringLiteral("Description is required") : QString());
  if (nameMissing || descriptionMissing || !section_) return;
  const ServicesManagementWidget::Input input{name_->text(), description_->text(), price_->text(), duration_->text(),
                                              features_->text()};
  // Nothing found to change: the dialog stays open with what was typed.
  if (section_->saveService(input, service_ ? index_ : std::nullopt)) accept();
}

// ---- ServicesManagementWidget ----

ServicesManagementWidget::ServicesManagementWidget(SharedList<PortfolioService> services, QString portfolioId,
                                                   QWidget* parent)
    : PortfolioSection(std::move(portfolioId), parent) {
  // The column must exist before initializeServices runs, because that call fills cards_ straight
  // away.
  cards_ = cardColumn(QStringLiteral("ServicesManagementWidget"), QStringLiteral("Services"),
                      QStringLiteral("Add Service"), [this] { openDialog(); });
  initializeServices(services);
}

void ServicesManagementWidget::setServices(const SharedList<PortfolioService>& services) {
  // given_ is the list last taken over, not the working copy, so handing in the same list again
  // leaves the cards and their widgets alone.
  if (services == given_) return;
  initializeServices(services);
}

void ServicesManagementWidget::initializeServices(const SharedList<PortfolioService>& services) {
  given_ = services;
  // The copy is replaced before the cards are built, since rebuildCards reads only services_.
  services_ = services.items();
  rebuildCards();
}

// The stored list also becomes given_, so a later setServices with that same list does nothing.
void ServicesManagementWidget::onStored(const PortfolioEntity& stored) { initializeServices(stored.services); }

QStringList ServicesManagementWidget::parseFeatures(const QString& text) { return portfolio_ui::commaSeparated(text); }

ServiceDialog* ServicesManagementWidget::openDialog(std::optional<int> index) {
  return openItemDialog<ServiceDialog>(this, services_, index);
}

QDialog* ServicesManagementWidget::confirmDelete(int index) {
  if (index < 0 || std::size_t(index) >= services_.size()) return nullptr;
  const QString name = services_[std::size_t(index)].name;
  // The confirmation's callback runs later, when the user answers. The guarded pointer turns null
  // if the section has been destroyed by then, and the deletion is skipped.
  QPointer<ServicesManagementWidget> self(this);
  return portfolio_ui::confirmDelete(
      this, QStringLiteral("Delete Service"),
      QStringLiteral("Are you sure you want to delete \"") + name + QStringLiteral("\"? This action cannot be undone."),
      [self, index] {
        if (self) self->performDeleteService(index);
      });
}

// Builds the complete record first and sends it last, without changing services_ itself. Each
// early return therefore leaves the list as it was and keeps the dialog open. The index must be a
// position in the list as it is shown now.
bool ServicesManagementWidget::saveService(const Input& input, std::optional<int> index) {
  const std::optional<PortfolioLookup> found = lookUp();
  if (!found) return false;
  PortfolioService service;
  QString gone;
  if (index) {
    if (*index < 0 || std::size_t(*index) >= services_.size()) return false;
    const PortfolioService& edited = services_[std::size_t(*index)];
    gone = QStringLiteral("The service \"%1\" is no longer in this portfolio.").arg(edited.name);
    // An edit starts from a default record and takes over only these three values; the rest is set
    // from the form below. A new field of PortfolioService has to be copied or set here too, or an
    // edit would reset it to its default.
    service.id = edited.id;
    service.order = edited.order;
    service.createdAt = edited.createdAt;
  } else {
    // One reading of the clock serves both the id and createdAt, so the two agree to the
    // millisecond.
    const DateTime now = DateTime::now();
    service.id = QString::number(now.millisecondsSinceEpoch());
    // The new service goes after those shown: with three in the list, positions 0 to 2, it gets
    // order 3.
    service.order = qint64(services_.size());
    service.createdAt = now;
  }
  service.portfolioId = portfolioId();
  service.name = input.name.trimmed();
  service.description = input.description.trimmed();
  service.price = optionalText(input.price);
  service.duration = optionalText(input.duration);
  const QStringList features = parseFeatures(input.features);
  service.features = std::vector<QString>(features.begin(), features.end());
  // The two member pointers tell the shared helper which list of the portfolio to read and which
  // field of the change set to fill. The text in gone names the edited service by its old name and
  // is left empty for an add.
  return sendItem(*found, service, index.has_value(), &PortfolioEntity::services, &PortfolioEntity::Changes::services,
                  gone);
}

bool ServicesManagementWidget::performDeleteService(int index) {
  return deleteShownItem(services_, index, &PortfolioEntity::services, &PortfolioEntity::Changes::services);
}

void ServicesManagementWidget::rebuildCards() {
  portfolio_ui::refillCards(
      cards_, int(services_.size()),
      [this] {
        return portfolio_ui::emptyPanel(QStringLiteral("business"), QStringLiteral("No services added yet"),
                                        QStringLiteral("Add your first service to showcase what you offer"), this);
      },
      [this](int i) { return buildCard(services_[std::size_t(i)], i); });
}

QWidget* ServicesManagementWidget::buildCard(const PortfolioService& service, int index) {
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("itemCard"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, 12, 10, 12);
  row->setSpacing(12);
  auto* icon = new QLabel(card);
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("design_services"), 28, portfolio_ui::kAccent));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  auto* name = new portfolio_ui::Text(service.name, 15, QFont::DemiBold, AppColors::mainText, 1, card);
  name->setObjectName(QStringLiteral("serviceName"));
  texts->addWidget(name);
  texts->addWidget(new portfolio_ui::Text(service.description, 12, QFont::Normal, AppColors::secondaryText, 2, card));
  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  if (service.price) chips->addWidget(portfolio_ui::chip(*service.price, true, card));
  if (service.duration) chips->addWidget(portfolio_ui::chip(*service.duration, false, card));
  // Three features at most become chips and the rest are only counted: five features give three
  // chips and "+2 more", exactly three give no counter. The subtraction below is unsigned, so it
  // must stay behind the test for more than three.
  for (std::size_t i = 0; i < service.features.size() && i < 3; ++i) {
    QLabel* feature = portfolio_ui::chip(service.features[i], false, card);
    feature->setObjectName(QStringLiteral("featureChip"));
    chips->addWidget(feature);
  }
  if (service.features.size() > 3) {
    auto* more = new portfolio_ui::Text(
        QStringLiteral("+") + QString::number(service.features.size() - 3) + QStringLiteral(" more"), 11, QFont::Normal,
        AppColors::mutedText, 1, card);
    more->setObjectName(QStringLiteral("moreFeatures"));
    chips->addWidget(more);
  }
  chips->addStretch();
  texts->addLayout(chips);
  row->addLayout(texts, 1);
  // The buttons capture the position by value, not the service reference, which would dangle once
  // the list is replaced.
  portfolio_ui::addItemActions(
      row, card, QStringLiteral("Edit Service"), QStringLiteral("Delete Service"), [this, index] { openDialog(index); },
      [this, index] { confirmDelete(index); }, Qt::AlignTop);
  return card;
}

}  // namespace tarnovella
