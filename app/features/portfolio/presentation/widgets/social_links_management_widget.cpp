/*
 * Shows a portfolio's social links as cards and lets the user add, edit and delete them. One table
 * gives each platform its name, icon and colour, and both the dialog's drop-down and the cards
 * read from it. The dialog checks the address before it calls the section, which builds a changed
 * copy of the whole list. Saving and deleting then meet in store(), which looks up the portfolio,
 * shows the new list and sends it. As in the constructor and setSocialLinks, a list that comes
 * back through onStored replaces the shown one.
 */
#include "features/portfolio/presentation/widgets/social_links_management_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/combo_box_look.h"

namespace tarnovella {

// The order of the entries is the order of the drop-down, and the last entry doubles as the
// fallback of socialPlatformLook, so "Other" has to stay at the end. The table is built on the
// first call and then kept, which is why references into it stay valid.
const std::vector<SocialPlatformLook>& socialPlatformLooks() {
  static const std::vector<SocialPlatformLook> looks = {
      {SocialPlatform::instagram, QStringLiteral("Instagram"), QStringLiteral("camera_alt"), QColor(0xE4, 0x40, 0x5F)},
      {SocialPlatform::facebook, QStringLiteral("Facebook"), QStringLiteral("facebook"), QColor(0x18, 0x77, 0xF2)},
      {SocialPlatform::linkedin, QStringLiteral("LinkedIn"), QStringLiteral("business_center"),
       QColor(0x0A, 0x66, 0xC2)},
      {SocialPlatform::twitter, QStringLiteral("Twitter"), QStringLiteral("alternate_email"), QColor(0x1D, 0xA1, 0xF2)},
      {SocialPlatform::youtube, QStringLiteral("YouTube"), QStringLiteral("play_circle_filled"),
       QColor(0xFF, 0x00, 0x00)},
      {SocialPlatform::tiktok, QStringLiteral("TikTok"), QStringLiteral("music_note"), QColor(0x00, 0x00, 0x00)},
      {SocialPlatform::pinterest, QStringLiteral("Pinterest"), QStringLiteral("push_pin"), QColor(0xBD, 0x08, 0x1C)},
      {SocialPlatform::website, QStringLiteral("Website"), QStringLiteral("language"), QColor(0x4A, 0x90, 0xE2)},
      {SocialPlatform::other, QStringLiteral("Other"), QStringLiteral("link"), QColor(0xB3, 0xB3, 0xB3)},
  };
  return looks;
}

const SocialPlatformLook& socialPlatformLook(SocialPlatform platform) {
  for (const SocialPlatformLook& look : socialPlatformLooks()) {
    if (look.platform == platform) return look;
  }
  // A platform without an entry is shown as "Other" instead of failing, so callers can use the
  // reference without a check.
  return socialPlatformLooks().back();
}

namespace {

// The badge behind a platform's icon: a light tint of its colour (a light backing for black, which would
// vanish on the dark page).
QString badgeStyle(const QColor& colour) {
  // Black has lightness 0 and takes the light backing. Facebook's colour has lightness 133, the
  // middle of its largest and smallest channel (242 and 24), and becomes rgba(24, 119, 242, 45).
  const bool dark = colour.lightness() < 40;
  const QString tint =
      dark ? QStringLiteral("rgba(255, 255, 255, 200)")
           : QStringLiteral("rgba(%1, %2, %3, 45)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
  return QStringLiteral("QLabel { background-color: %1; border-radius: 8px; }").arg(tint);
}

}  // namespace

// ---- SocialLinkDialog ----

SocialLinkDialog::SocialLinkDialog(SocialLinksManagementWidget* section, std::optional<SocialLink> link,
                                   std::optional<int> index)
    : QDialog(section), section_(section), link_(std::move(link)), index_(index) {
  const bool editing = link_ && index_;
  auto* column = portfolio_ui::modalDialogFrame(
      this, QStringLiteral("SocialLinkDialog"),
      editing ? QStringLiteral("Edit Social Link") : QStringLiteral("Add Social Link"), 440);
  column->addWidget(
      new portfolio_ui::Text(QStringLiteral("Platform"), 13, QFont::Medium, AppColors::secondaryText, 1, this));
  platform_ = new QComboBox(this);
  platform_->setObjectName(QStringLiteral("platform"));
  platform_->setFont(portfolio_ui::font(13));
  for (const SocialPlatformLook& look : socialPlatformLooks()) {
    // The drop-down has no badge behind its icons, so a colour too dark for the page is swapped
    // for the text colour; the limit of 40 is the one badgeStyle uses. The platform goes along as
    // an int in the item data, so reading it back does not depend on the row.
    platform_->addItem(
        MaterialIcons::icon(look.icon, 18, look.colour.lightness() < 40 ? AppColors::mainText : look.colour), look.name,
        int(look.platform));
  }
  const SocialPlatform start = editing ? link_->platform : SocialPlatform::website;
  // findData gives -1 for a platform that has no entry in the table, and the box would then have
  // no selection. A new platform therefore needs an entry there as well.
  platform_->setCurrentIndex(platform_->findData(int(start)));
  decorateComboBox(platform_, 18, AppColors::secondaryText);
  column->addWidget(platform_);
  url_ = new portfolio_ui::Field(QStringLiteral("URL"), QStringLiteral("https://example.com"), 1, this);
  url_->reserveErrorLine();
  label_ = new portfolio_ui::Field(QStringLiteral("Label (Optional)"), QStringLiteral("e.g., My Instagram"), 1, this);
  column->addWidget(url_);
  column->addWidget(label_);
  if (editing) {
    url_->setText(link_->url);
    label_->setText(link_->label.value_or(QString()));
  }
  confirm_ =
      portfolio_ui::dialogButtons(this, column, editing ? QStringLiteral("Update") : QStringLiteral("Add")).confirm;
  connect(confirm_, &QPushButton::clicked, this, &SocialLinkDialog::confirm);
}

// The message is set even when it is empty, which clears the one from an earlier try. The dialog
// closes only if the section accepted the link; otherwise it stays open with the typed text.
void SocialLinkDialog::confirm() {
  const QString problem = SocialLinksManagementWidget::urlProblem(url_->text());
  url_->setError(problem);
  if (!problem.isEmpty() || !section_) return;
  const SocialLinksManagementWidget::Input input{SocialPlatform(platform_->currentData().toInt()),
                                                 url_->text().trimmed(), label_->text().trimmed()};
  if (section_->saveSocialLink(input, link_ ? index_ : std::nullopt)) accept();
}

// ---- SocialLinksManagementWidget ----

SocialLinksManagementWidget::SocialLinksManagementWidget(SharedList<SocialLink> socialLinks, QString portfolioId,
                                                         QWidget* parent)
    : PortfolioSection(std::move(portfolioId), parent) {
  // The card column comes first, because filling the list builds cards into it at once.
  cards_ = cardColumn(QStringLiteral("SocialLinksManagementWidget"), QStringLiteral("Social Links"),
                      QStringLiteral("Add Link"), [this] { addSocialLink(); });
  initializeSocialLinks(socialLinks);
}

// The tests run on the trimmed text, so spaces around a pasted address do no harm. "example.com"
// has no scheme, counts as relative and is refused, and so is an address with a scheme but no
// host.
QString SocialLinksManagementWidget::urlProblem(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("URL is required");
  // Only web addresses reach the public page: a javascript: or data: link would run in its visitors' browsers.
  const QUrl url(trimmed, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const bool web =
      url.isValid() && !url.isRelative() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
  if (!web || url.host().isEmpty()) return QStringLiteral("Please enter a valid URL");
  return {};
}

void SocialLinksManagementWidget::setSocialLinks(const SharedList<SocialLink>& socialLinks) {
  // Compares with the list last taken over, so an unchanged list does not cost a rebuild of the
  // cards.
  if (socialLinks == given_) return;
  initializeSocialLinks(socialLinks);
}

void SocialLinksManagementWidget::initializeSocialLinks(const SharedList<SocialLink>& links) {
  given_ = links;
  links_ = links.items();
  rebuildCards();
}

void SocialLinksManagementWidget::onStored(const PortfolioEntity& stored) { initializeSocialLinks(stored.socialLinks); }

SocialLinkDialog* SocialLinksManagementWidget::editSocialLink(std::optional<int> index) {
  return openItemDialog<SocialLinkDialog>(this, links_, index);
}

// Only asks: the link is removed by confirmDeleteSocialLink, once the user has agreed. The guarded
// pointer covers a section that is destroyed while the question is open.
QDialog* SocialLinksManagementWidget::deleteSocialLink(int index) {
  if (index < 0 || std::size_t(index) >= links_.size()) return nullptr;
  QPointer<SocialLinksManagementWidget> self(this);
  return portfolio_ui::confirmDelete(this, QStringLiteral("Delete Social Link"),
                                     QStringLiteral("Are you sure you want to delete this social link?"),
                                     [self, index] {
                                       if (self) self->confirmDeleteSocialLink(index);
                                     });
}

// Prepares the record and puts it into a copy of the list, so links_ stays untouched until store()
// has found the portfolio. The address must already have passed urlProblem, as it does in the
// dialog; here it is only trimmed.
bool SocialLinksManagementWidget::saveSocialLink(const Input& input, std::optional<int> index) {
  SocialLink link;
  if (index) {
    if (*index < 0 || std::size_t(*index) >= links_.size()) return false;
    link = links_[std::size_t(*index)];  // keeps id, order and createdAt
  } else {
    // The id and createdAt come from the same moment. The order is the current count, so a link
    // added to two others gets 2.
    const DateTime now = DateTime::now();
    link.id = QString::number(now.millisecondsSinceEpoch());
    link.order = qint64(links_.size());
    link.createdAt = now;
  }
  link.portfolioId = portfolioId();
  link.platform = input.platform;
  link.url = input.url.trimmed();
  const QString label = input.label.trimmed();
  // A blank label is stored as no label, not as an empty text.
  link.label = label.isEmpty() ? std::nullopt : std::optional<QString>(label);
  std::vector<SocialLink> links = links_;
  if (index) {
    links[std::size_t(*index)] = link;
  } else {
    links.push_back(link);
  }
  return store(std::move(links));
}

bool SocialLinksManagementWidget::confirmDeleteSocialLink(int index) {
  // The position is checked again here, because the list may have become shorter while the
  // confirmation was open.
  if (index < 0 || std::size_t(index) >= links_.size()) return false;
  std::vector<SocialLink> links = links_;
  links.erase(links.begin() + index);
  return store(std::move(links));
}

bool SocialLinksManagementWidget::store(std::vector<SocialLink> links) {
  // Looked up before the list changes: a change that cannot be sent is not shown as made.
  const std::optional<PortfolioLookup> found = lookUp();
  if (!found) return false;
  // This has to be a copy, since the parameter itself is moved into the entity below. The cards
  // change before the send and do not wait for its outcome.
  links_ = links;
  rebuildCards();
  // The whole list goes into the copied entity, together with a new updatedAt. The index from the
  // lookup tells send() which portfolio is meant.
  send(found->portfolio->copyWith(
           {.socialLinks = SharedList<SocialLink>(std::move(links)), .updatedAt = DateTime::now()}),
       found->index);
  return true;
}

void SocialLinksManagementWidget::rebuildCards() {
  portfolio_ui::refillCards(
      cards_, int(links_.size()),
      [this] {
        return portfolio_ui::emptyPanel(QStringLiteral("link_off"), QStringLiteral("No Social Links Added"),
                                        QStringLiteral("Add your social media profiles and website links"), this);
      },
      [this](int i) { return buildSocialLinkCard(links_[std::size_t(i)], i); });
}

QWidget* SocialLinksManagementWidget::buildSocialLinkCard(const SocialLink& link, int index) {
  const SocialPlatformLook& look = socialPlatformLook(link.platform);
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("itemCard"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 12, 10, 12);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  auto* badge = new QLabel(card);
  badge->setObjectName(QStringLiteral("platformBadge"));
  badge->setFixedSize(36, 36);
  badge->setAlignment(Qt::AlignCenter);
  badge->setPixmap(MaterialIcons::pixmap(look.icon, 20, look.colour));
  // The icon keeps the platform's own colour here, even black, because the badge gives it a light
  // backing.
  badge->setStyleSheet(badgeStyle(look.colour));
  top->addWidget(badge);
  auto* name = new portfolio_ui::Text(look.name, 15, QFont::DemiBold, AppColors::mainText, 1, card);
  name->setObjectName(QStringLiteral("platformName"));
  top->addWidget(name, 1);
  portfolio_ui::addItemActions(
      top, card, QStringLiteral("Edit Link"), QStringLiteral("Delete Link"), [this, index] { editSocialLink(index); },
      [this, index] { deleteSocialLink(index); });
  column->addLayout(top);
  auto* url = new portfolio_ui::Text(link.url, 12, QFont::Normal, portfolio_ui::kAccent, 1, card);
  url->setObjectName(QStringLiteral("linkUrl"));
  column->addWidget(url);
  // The form stores a blank label as no value, but a record from elsewhere may hold an empty text;
  // both leave the line out.
  if (link.label && !link.label->isEmpty()) {
    auto* label = new portfolio_ui::Text(*link.label, 12, QFont::Normal, AppColors::secondaryText, 1, card);
    label->setObjectName(QStringLiteral("linkLabel"));
    column->addWidget(label);
  }
  return card;
}

}  // namespace tarnovella
