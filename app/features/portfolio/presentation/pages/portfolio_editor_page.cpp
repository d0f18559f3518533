#include "features/portfolio/presentation/pages/portfolio_editor_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/transparent_scroll.h"
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"
#include "features/portfolio/presentation/widgets/customization_management_widget.h"
#include "features/portfolio/presentation/widgets/gallery_management_widget.h"
#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"
#include "features/portfolio/presentation/widgets/projects_management_widget.h"
#include "features/portfolio/presentation/widgets/services_management_widget.h"
#include "features/portfolio/presentation/widgets/social_links_management_widget.h"
#include "features/portfolio/presentation/widgets/testimonials_management_widget.h"

namespace tarnovella {
namespace {

using State = PortfolioManagementState;
using Event = PortfolioManagementEvent;

const QString kBasicInfo = QStringLiteral("Basic Info");
const QString kGallery = QStringLiteral("Gallery Management");
const QString kProjects = QStringLiteral("Projects & Albums");
const QString kServices = QStringLiteral("Services");
const QString kTestimonials = QStringLiteral("Testimonials");
const QString kSocialLinks = QStringLiteral("Social Links");
const QString kCustomization = QStringLiteral("Customization");

const QString kNotAuthenticated = QStringLiteral("User not authenticated");

std::optional<QString> optionalText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

template <typename T>
QString keyFor(const QString& prefix, const SharedList<T>& items) {
  QStringList ids;
  for (const T& item : items) ids << item.id;
  return prefix + QString::number(items.size()) + QLatin1Char('_') + ids.join(QLatin1Char('_'));
}

std::optional<QString> failureMessage(const State& state) {
  if (const auto* s = state.as<State::CreatePortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::UpdatePortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::PublishPortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::ArchivePortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::Failed>()) return s->message;
  if (const auto* s = state.as<State::ValidationError>()) return s->message;
  return std::nullopt;
}

QScrollArea* scrollArea(QWidget* parent) {
  QScrollArea* scroll = transparentScrollArea(parent);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

}  // namespace

const QStringList& PortfolioEditorPage::sectionLabels() {
  static const QStringList labels{kBasicInfo,    kGallery,     kProjects,     kServices,
                                  kTestimonials, kSocialLinks, kCustomization};
  return labels;
}

QString PortfolioEditorPage::websiteProblem(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  // Browsers drop white space and control characters from an address, which can uncover a scheme
  // ("java\tscript:"), so none may stand inside.
  for (const QChar c : trimmed) {
    if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
      return QStringLiteral("The website address must not contain spaces");
    }
  }
  static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
  const QRegularExpressionMatch match = scheme.match(trimmed);
  if (match.hasMatch()) {
    const QString name = match.captured(1).toLower();
    if (name != QLatin1String("http") && name != QLatin1String("https")) {
      return QStringLiteral("The website address must start with http:// or https://");
    }
  }
  return {};
}

PortfolioEditorPage::PortfolioEditorPage(std::optional<PortfolioEntity> value, QWidget* parent)
    : QWidget(parent), value(std::move(value)), selectedSection_(kBasicInfo) {
  setObjectName(QStringLiteral("PortfolioEditorPage"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);
  setFont(portfolio_ui::font(13));
  setStyleSheet(portfolio_ui::styleSheet());
  if (this->value) {
    const PortfolioEntity& input = *this->value;
    currentPortfolio_ = input;
    name_ = input.name;
    description_ = input.description;
    email_ = input.contactInfo.email.value_or(QString());
    phone_ = input.contactInfo.phone.value_or(QString());
    website_ = input.contactInfo.website.value_or(QString());
    galleries_ = SharedList<PortfolioGalleryItem>(input.galleries.items());
    socialLinks_ = SharedList<SocialLink>(input.socialLinks.items());
    projects_ = SharedList<PortfolioProject>(input.projects.items());
    services_ = SharedList<PortfolioService>(input.services.items());
    testimonials_ = SharedList<PortfolioTestimonial>(input.testimonials.items());
    theme_ = input.theme;
  }
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  root_->addWidget(buildHeader());
  sidebar_ = buildSidebar();
  mainEditor_ = buildMainEditor();
  applyLayout();
  refreshHeader();
}

PortfolioEditorPage::~PortfolioEditorPage() = default;

void PortfolioEditorPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!started_) start();
}

void PortfolioEditorPage::start() {
  started_ = true;
  bloc_ = findBlocOrNull<PortfolioManagementBloc>(this);
  if (bloc_) subscription_ = bloc_->listen(this, [this](const State& state) { onState(state); });
  applyLayout();
  showSection();
}

void PortfolioEditorPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyLayout();
}

// ---- header ----

QWidget* PortfolioEditorPage::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("editorHeader"));
  header->setFixedHeight(48);
  header->setStyleSheet(QStringLiteral("QWidget#editorHeader { border-bottom: 1px solid #2F2F2F; }"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 4, 20, 4);
  row->setSpacing(10);
  auto* back = new QToolButton(header);
  back->setObjectName(QStringLiteral("backButton"));
  back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), 22, AppColors::mainText));
  back->setIconSize(QSize(22, 22));
  connect(back, &QToolButton::clicked, this, [this] { navigation::go(this, QStringLiteral("/portfolio/dashboard")); });
  row->addWidget(back);
  auto* title = new portfolio_ui::Text(value ? QStringLiteral("Edit Portfolio") : QStringLiteral("Create Portfolio"),
                                       20, QFont::Bold, AppColors::mainText, 1, header);
  title->setObjectName(QStringLiteral("editorTitle"));
  row->addWidget(title, 1);
  if (value) {
    shareButton_ = portfolio_ui::iconButton(QStringLiteral("share"), AppColors::mainText,
                                            QStringLiteral("Share Portfolio"), header);
    shareButton_->setObjectName(QStringLiteral("shareButton"));
    connect(shareButton_, &QToolButton::clicked, this, [this] { portfolio_ui::copyPublicUrl(this, value->id); });
    row->addWidget(shareButton_);
  }
  previewButton_ = portfolio_ui::button(QStringLiteral("Preview"), "outlined", header, QStringLiteral("visibility"),
                                        AppColors::mainText);
  row->addWidget(previewButton_);
  saveButton_ = portfolio_ui::button(QStringLiteral("Save"), "primary", header, QStringLiteral("save"));
  connect(saveButton_, &QPushButton::clicked, this, &PortfolioEditorPage::savePortfolio);
  row->addWidget(saveButton_);
  publishButton_ = portfolio_ui::button(QStringLiteral("Publish"), "publish", header, QStringLiteral("publish"));
  connect(publishButton_, &QPushButton::clicked, this, &PortfolioEditorPage::handlePublishUnpublish);
  row->addWidget(publishButton_);
  return header;
}

void PortfolioEditorPage::refreshHeader() {
  const QColor dark(0x10, 0x10, 0x10);
  saveButton_->setEnabled(!isSaving_);
  saveButton_->setText(isSaving_ ? QStringLiteral("Saving...") : QStringLiteral("Save"));
  saveButton_->setIcon(isSaving_ ? MaterialIcons::icon(QStringLiteral("autorenew"), 18, Qt::white)
                                 : MaterialIcons::icon(QStringLiteral("save"), 18, dark));
  publishButton_->setVisible(currentPortfolio_.has_value());
  if (!currentPortfolio_) return;
  const bool published = currentPortfolio_->status == PortfolioStatus::published;
  publishButton_->setObjectName(published ? QStringLiteral("unpublish") : QStringLiteral("publish"));
  if (isSaving_) {
    publishButton_->setText(published ? QStringLiteral("Unpublishing...") : QStringLiteral("Publishing..."));
  } else {
    publishButton_->setText(published ? QStringLiteral("Unpublish") : QStringLiteral("Publish"));
  }
  publishButton_->setIcon(MaterialIcons::icon(
      isSaving_ ? QStringLiteral("autorenew") : (published ? QStringLiteral("unpublished") : QStringLiteral("publish")),
      18, Qt::white));
  publishButton_->setEnabled(!isSaving_);
  publishButton_->style()->unpolish(publishButton_);
  publishButton_->style()->polish(publishButton_);
}

// ---- sidebar ----

QWidget* PortfolioEditorPage::buildSidebar() {
  auto* sidebar = new QFrame(this);
  sidebar->setObjectName(QStringLiteral("editorSidebar"));
  sidebar->setStyleSheet(QStringLiteral("QFrame#editorSidebar { background-color: #202020; border: none; }"));
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(14, 18, 14, 18);
  column->setSpacing(6);
  auto* heading = new portfolio_ui::Text(QStringLiteral("Portfolio Sections"), 14, QFont::DemiBold,
                                         AppColors::secondaryText, 1, sidebar);
  column->addWidget(heading);
  column->addSpacing(6);
  const QStringList icons{
      QStringLiteral("info"),     QStringLiteral("photo_library"), QStringLiteral("business_center"),
      QStringLiteral("business"), QStringLiteral("star"),          QStringLiteral("link"),
      QStringLiteral("palette")};
  for (int i = 0; i < int(sectionLabels().size()); ++i) {
    QPushButton* entry = buildSidebarItem(sectionLabels()[i], icons[i]);
    entry->setParent(sidebar);
    column->addWidget(entry);
    sidebarEntries_ << entry;
  }
  column->addStretch();
  refreshSidebar();
  return sidebar;
}

QPushButton* PortfolioEditorPage::buildSidebarItem(const QString& label, const QString& icon) {
  // A button takes "&" as its shortcut mark: "Projects & Albums" shows its "&" doubled.
  auto* entry = new QPushButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
  entry->setObjectName(QStringLiteral("sidebarEntry"));
  entry->setProperty("section", label);
  entry->setProperty("iconName", icon);
  entry->setCursor(Qt::PointingHandCursor);
  entry->setIconSize(QSize(18, 18));
  entry->setAutoDefault(false);
  connect(entry, &QPushButton::clicked, this, [this, label] { selectSection(label); });
  return entry;
}

void PortfolioEditorPage::refreshSidebar() {
  for (QPushButton* entry : sidebarEntries_) {
    const bool selected = entry->property("section").toString() == selectedSection_;
    entry->setIcon(MaterialIcons::icon(entry->property("iconName").toString(), 18,
                                       selected ? portfolio_ui::kAccent : AppColors::secondaryText));
    entry->setFont(portfolio_ui::font(13, selected ? QFont::DemiBold : QFont::Normal));
    entry->setStyleSheet(
        selected ? QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; color: #FFFFFF;"
                                  " background-color: rgba(26, 188, 156, 36); border: 1px solid #1ABC9C;"
                                  " border-radius: 8px; }")
                 : QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; color: #B3B3B3;"
                                  " background: transparent; border: 1px solid transparent; border-radius: 8px; }"
                                  "QPushButton:hover { background-color: #2A2A2A; }"));
    entry->setProperty("selected", selected);
  }
}

QPushButton* PortfolioEditorPage::sidebarEntry(const QString& label) const {
  for (QPushButton* entry : sidebarEntries_) {
    if (entry->property("section").toString() == label) return entry;
  }
  return nullptr;
}

void PortfolioEditorPage::selectSection(const QString& label) {
  if (label == selectedSection_ || !sectionLabels().contains(label)) return;
  selectedSection_ = label;
  refreshSidebar();
  showSection();
}

// ---- main editor and layouts ----

QWidget* PortfolioEditorPage::buildMainEditor() {
  auto* editor = new QWidget(this);
  editor->setObjectName(QStringLiteral("mainEditor"));
  auto* column = new QVBoxLayout(editor);
  column->setContentsMargins(24, 20, 24, 28);
  column->setSpacing(16);
  column->addWidget(buildPreviewPanel(editor));
  column->addSpacing(8);
  auto* heading =
      new portfolio_ui::Text(QStringLiteral("Content Editor"), 18, QFont::DemiBold, AppColors::mainText, 1, editor);
  heading->setObjectName(QStringLiteral("contentEditorHeading"));
  column->addWidget(heading);
  sectionHost_ = new QVBoxLayout;
  sectionHost_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(sectionHost_);
  column->addStretch();
  return editor;
}

QWidget* PortfolioEditorPage::buildPreviewPanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("panel"));
  panel->setFixedHeight(160);
  auto* column = new QVBoxLayout(panel);
  column->addStretch();
  auto* icon = new QLabel(panel);
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("visibility"), 36, AppColors::mutedText));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title =
      new portfolio_ui::Text(QStringLiteral("Live Preview"), 15, QFont::DemiBold, AppColors::mainText, 1, panel);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  auto* line = new portfolio_ui::Text(QStringLiteral("Real-time preview of your portfolio"), 12, QFont::Normal,
                                      AppColors::secondaryText, 1, panel);
  line->setAlignment(Qt::AlignHCenter);
  column->addWidget(line);
  column->addStretch();
  return panel;
}

void PortfolioEditorPage::applyLayout() {
  const int windowWidth = window() ? window()->width() : width();
  const bool desktop = windowWidth >= 1024;
  if (body_ && desktop == desktop_) return;
  desktop_ = desktop;
  // The sidebar and the main editor move into the new frame as they are, with their section and its dialogs.
  QList<QWidget*> taken;
  if (body_) {
    if (auto* scroll = qobject_cast<QScrollArea*>(body_.data())) taken << scroll->takeWidget();
    for (QScrollArea* scroll : body_->findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
      taken << scroll->takeWidget();
    }
  }
  sidebar_->setParent(this);
  sidebar_->hide();
  mainEditor_->setParent(this);
  mainEditor_->hide();
  for (QWidget* frame : taken) {
    if (frame && frame != mainEditor_ && frame != sidebar_) frame->deleteLater();
  }
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  if (desktop) {
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("desktopLayout"));
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_->setFixedWidth(240);
    sidebar_->setMinimumHeight(0);
    sidebar_->setParent(body);
    row->addWidget(sidebar_);
    QScrollArea* scroll = scrollArea(body);
    scroll->setWidget(mainEditor_);
    row->addWidget(scroll, 1);
    body_ = body;
  } else {
    QScrollArea* scroll = scrollArea(this);
    scroll->setObjectName(QStringLiteral("mobileLayout"));
    auto* column = new QWidget(scroll);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_->setMinimumWidth(0);
    sidebar_->setMaximumWidth(QWIDGETSIZE_MAX);
    sidebar_->setParent(column);
    layout->addWidget(sidebar_);
    mainEditor_->setParent(column);
    layout->addWidget(mainEditor_);
    scroll->setWidget(column);
    body_ = scroll;
  }
  sidebar_->show();
  mainEditor_->show();
  root_->addWidget(body_, 1);
  body_->show();
}

// ---- sections ----

QString PortfolioEditorPage::keyOf(const QString& label) const {
  if (label == kGallery) return keyFor(QStringLiteral("gallery_"), galleries_);
  if (label == kProjects) return keyFor(QStringLiteral("projects_"), projects_);
  if (label == kServices) return keyFor(QStringLiteral("services_"), services_);
  if (label == kTestimonials) return keyFor(QStringLiteral("testimonials_"), testimonials_);
  if (label == kSocialLinks) return keyFor(QStringLiteral("social_links_"), socialLinks_);
  if (label == kCustomization) {
    return QStringLiteral("customization_") + (theme_ ? theme_->id : QStringLiteral("default"));
  }
  return QStringLiteral("basic_info");
}

void PortfolioEditorPage::showSection() {
  if (!sectionHost_) return;
  const QString key = keyOf(selectedSection_);
  const QString portfolioId = value ? value->id : QString();
  if (section_ && key == sectionKey_) {
    // The same items: the section lives on and only takes the editor's lists.
    if (auto* services = qobject_cast<ServicesManagementWidget*>(section_.data())) services->setServices(services_);
    if (auto* testimonials = qobject_cast<TestimonialsManagementWidget*>(section_.data())) {
      testimonials->setTestimonials(testimonials_);
    }
    if (auto* links = qobject_cast<SocialLinksManagementWidget*>(section_.data())) links->setSocialLinks(socialLinks_);
    if (auto* projects = qobject_cast<ProjectsManagementWidget*>(section_.data())) projects->setProjects(projects_);
    if (auto* look = qobject_cast<CustomizationManagementWidget*>(section_.data())) {
      look->setTheme(theme_ ? *theme_ : defaultTheme(portfolioId));
    }
    if (auto* gallery = qobject_cast<GalleryManagementWidget*>(section_.data())) gallery->setGalleryItems(galleries_);
    return;
  }
  if (section_) {
    section_->hide();
    section_->deleteLater();
  }
  sectionKey_ = key;
  QWidget* host = mainEditor_;
  if (selectedSection_ == kBasicInfo) {
    section_ = buildBasicInfoSection();
  } else if (selectedSection_ == kServices) {
    section_ = new ServicesManagementWidget(services_, portfolioId, host);
  } else if (selectedSection_ == kTestimonials) {
    section_ = new TestimonialsManagementWidget(testimonials_, portfolioId, host);
  } else if (selectedSection_ == kSocialLinks) {
    section_ = new SocialLinksManagementWidget(socialLinks_, portfolioId, host);
  } else if (selectedSection_ == kGallery) {
    section_ = new GalleryManagementWidget(galleries_, portfolioId, host);
  } else if (selectedSection_ == kProjects) {
    section_ = new ProjectsManagementWidget(projects_, portfolioId, host);
  } else {
    section_ = new CustomizationManagementWidget(
        theme_ ? *theme_ : defaultTheme(portfolioId), portfolioId,
        [this](const PortfolioTheme& theme) {
          theme_ = theme;
          showSection();
        },
        host);
  }
  section_->setProperty("sectionKey", key);
  sectionHost_->addWidget(section_);
  section_->show();
}

QWidget* PortfolioEditorPage::buildBasicInfoSection() {
  auto* form = new QWidget(mainEditor_);
  form->setObjectName(QStringLiteral("basicInfoForm"));
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  auto group = [form, column](const QString& title) {
    auto* panel = new QFrame(form);
    panel->setObjectName(QStringLiteral("panel"));
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(20, 18, 20, 20);
    inner->setSpacing(14);
    inner->addWidget(new portfolio_ui::Text(title, 16, QFont::DemiBold, AppColors::mainText, 1, panel));
    column->addWidget(panel);
    return std::pair{panel, inner};
  };
  auto bind = [this](portfolio_ui::Field* field, QString* buffer) {
    field->setText(*buffer);
    if (QLineEdit* line = field->lineEdit()) {
      connect(line, &QLineEdit::textChanged, this, [buffer](const QString& text) { *buffer = text; });
    } else {
      QPlainTextEdit* area = field->textArea();
      connect(area, &QPlainTextEdit::textChanged, this, [buffer, area] { *buffer = area->toPlainText(); });
    }
  };
  auto [basic, basicLayout] = group(QStringLiteral("Basic Information"));
  auto* name =
      new portfolio_ui::Field(QStringLiteral("Portfolio Name"), QStringLiteral("Enter your portfolio name"), 1, basic);
  name->setObjectName(QStringLiteral("Portfolio Name"));
  bind(name, &name_);
  basicLayout->addWidget(name);
  auto* description =
      new portfolio_ui::Field(QStringLiteral("Description"), QStringLiteral("Describe your portfolio"), 4, basic);
  description->setObjectName(QStringLiteral("Description"));
  bind(description, &description_);
  basicLayout->addWidget(description);

  auto [contact, contactLayout] = group(QStringLiteral("Contact Information"));
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  auto* email = new portfolio_ui::Field(QStringLiteral("Email"), QStringLiteral("hello@yourstudio.com"), 1, contact);
  email->setObjectName(QStringLiteral("Email"));
  email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  bind(email, &email_);
  auto* phone = new portfolio_ui::Field(QStringLiteral("Phone"), QStringLiteral("+1234567890"), 1, contact);
  phone->setObjectName(QStringLiteral("Phone"));
  phone->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
  bind(phone, &phone_);
  row->addWidget(email, 1);
  row->addWidget(phone, 1);
  contactLayout->addLayout(row);
  auto* website =
      new portfolio_ui::Field(QStringLiteral("Website"), QStringLiteral("https://www.yourstudio.com"), 1, contact);
  website->setObjectName(QStringLiteral("Website"));
  website->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  bind(website, &website_);
  contactLayout->addWidget(website);
  return form;
}

portfolio_ui::Field* PortfolioEditorPage::field(const QString& label) const {
  if (selectedSection_ != kBasicInfo || !section_) return nullptr;
  return section_->findChild<portfolio_ui::Field*>(label);
}

// ---- actions ----

PortfolioTheme PortfolioEditorPage::defaultTheme(const QString& portfolioId) const {
  PortfolioTheme theme;
  theme.id = QString();
  theme.portfolioId = portfolioId;
  theme.layout = PortfolioLayout::grid;
  theme.colorScheme = PortfolioColorScheme::adobeBlue;
  theme.showLogo = true;
  theme.showContactInfo = true;
  theme.showSocialLinks = true;
  theme.createdAt = DateTime::now();
  theme.updatedAt = DateTime::now();
  return theme;
}

void PortfolioEditorPage::savePortfolio() {
  if (isSaving_) return;
  const QString websiteError = websiteProblem(website_);
  if (selectedSection_ == kBasicInfo) {
    portfolio_ui::Field* name = field(QStringLiteral("Portfolio Name"));
    portfolio_ui::Field* description = field(QStringLiteral("Description"));
    portfolio_ui::Field* website = field(QStringLiteral("Website"));
    const bool nameMissing = name_.trimmed().isEmpty();
    const bool descriptionMissing = description_.trimmed().isEmpty();
    if (name) name->setError(nameMissing ? QStringLiteral("Portfolio name is required") : QString());
    if (description) description->setError(descriptionMissing ? QStringLiteral("Description is required") : QString());
    if (website) website->setError(websiteError);
    if (nameMissing || descriptionMissing || !websiteError.isEmpty()) return;
  } else if (!websiteError.isEmpty()) {
    // The website is not on screen: show it with its message rather than send it.
    selectSection(kBasicInfo);
    if (portfolio_ui::Field* website = field(QStringLiteral("Website"))) website->setError(websiteError);
    return;
  }

  const std::optional<PortfolioEntity>& current = currentPortfolio_;
  PortfolioEntity portfolio;
  portfolio.id = current ? current->id : QString();
  portfolio.name = name_.trimmed();
  portfolio.description = description_.trimmed();
  portfolio.profileImageUrl = current ? current->profileImageUrl : std::nullopt;
  portfolio.logoUrl = current ? current->logoUrl : std::nullopt;
  // The address fields have no place on this form: an edit keeps what the portfolio has.
  if (current) portfolio.contactInfo = current->contactInfo;
  portfolio.contactInfo.email = optionalText(email_);
  portfolio.contactInfo.phone = optionalText(phone_);
  portfolio.contactInfo.website = optionalText(website_);
  portfolio.galleries = galleries_;
  portfolio.projects = projects_;
  portfolio.services = services_;
  portfolio.testimonials = testimonials_;
  portfolio.socialLinks = socialLinks_;
  portfolio.theme = theme_ ? *theme_ : defaultTheme(current ? current->id : QString());
  portfolio.status = current ? current->status : PortfolioStatus::draft;
  portfolio.createdAt = current ? current->createdAt : DateTime::now();
  portfolio.updatedAt = DateTime::now();

  // The holder's own limits, checked here: a refusal equal to the one before would get no answer from it.
  if (const std::optional<PortfolioManagementBloc::InputError> invalid =
          PortfolioManagementBloc::checkInput(portfolio)) {
    portfolio_ui::showFailure(this, invalid->message);
    return;
  }
  if (!PortfolioManagementBloc::getCurrentUserId(this)) {
    portfolio_ui::showFailure(this, kNotAuthenticated);
    return;
  }
  if (!bloc_) return;
  isSaving_ = true;
  refreshHeader();
  if (!current) {
    bloc_->add(Event::CreatePortfolio{this, portfolio});
  } else {
    bloc_->add(Event::UpdatePortfolio{this, portfolio, listPosition()});
  }
}

void PortfolioEditorPage::handlePublishUnpublish() {
  if (!currentPortfolio_ || !bloc_ || isSaving_) return;
  statusRequested_ = true;
  if (currentPortfolio_->status == PortfolioStatus::published) {
    bloc_->add(Event::ArchivePortfolio{this, currentPortfolio_->id, listPosition()});
  } else {
    bloc_->add(Event::PublishPortfolio{this, currentPortfolio_->id, listPosition()});
  }
}

int PortfolioEditorPage::listPosition() const {
  if (!bloc_ || !currentPortfolio_) return -1;
  // The state's list is the holder's cached list; while an operation runs the state carries none, and the
  // cached list gives the same position.
  const State& state = bloc_->state();
  const PortfolioList list = state.portfolios() ? *state.portfolios() : bloc_->portfolios();
  for (int i = 0; i < int(list.size()); ++i) {
    if (list[std::size_t(i)].id == currentPortfolio_->id) return i;
  }
  return -1;
}

void PortfolioEditorPage::onState(const State& state) {
  // A result for another portfolio (a late answer to an earlier editor) must not turn this one into it.
  const auto isMine = [this](const PortfolioEntity& portfolio) {
    return currentPortfolio_ && portfolio.id == currentPortfolio_->id;
  };
  if (state.is<State::PublishingPortfolio>() || state.is<State::ArchivingPortfolio>()) {
    // Only this editor's own request: another screen's would never end the saving state here.
    if (!statusRequested_) return;
    isSaving_ = true;
  } else if (state.is<State::PortfolioCreated>()) {
    if (currentPortfolio_) return;
    isSaving_ = false;
    refreshHeader();
    portfolio_ui::showSuccess(this, QStringLiteral("Portfolio created successfully!"));
    // Leaves after the holder has told every listener.
    QMetaObject::invokeMethod(
        this, [this] { navigation::go(this, QStringLiteral("/portfolio/dashboard")); }, Qt::QueuedConnection);
    return;
  } else if (const auto* updated = state.as<State::PortfolioUpdated>()) {
    if (!isMine(updated->portfolio)) return;
    isSaving_ = false;
    currentPortfolio_ = updated->portfolio;
    galleries_ = updated->portfolio.galleries;
    socialLinks_ = updated->portfolio.socialLinks;
    projects_ = updated->portfolio.projects;
    services_ = updated->portfolio.services;
    testimonials_ = updated->portfolio.testimonials;
    theme_ = updated->portfolio.theme;
    portfolio_ui::showSuccess(this, QStringLiteral("Portfolio updated successfully!"));
    showSection();
  } else if (const auto* published = state.as<State::PortfolioPublished>()) {
    if (!isMine(published->portfolio)) return;
    isSaving_ = false;
    statusRequested_ = false;
    currentPortfolio_ = published->portfolio;
    portfolio_ui::showSuccess(this, QStringLiteral("Portfolio published successfully!"));
  } else if (const auto* archived = state.as<State::PortfolioArchived>()) {
    if (!isMine(archived->portfolio)) return;
    isSaving_ = false;
    statusRequested_ = false;
    currentPortfolio_ = archived->portfolio;
    portfolio_ui::showSuccess(this, QStringLiteral("Portfolio unpublished successfully!"));
  } else if (const std::optional<QString> message = failureMessage(state)) {
    isSaving_ = false;
    statusRequested_ = false;
    portfolio_ui::showFailure(this, *message);
  } else {
    return;
  }
  refreshHeader();
}

}  // namespace tarnovella
