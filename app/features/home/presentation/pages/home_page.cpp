/*
 * Shows the project list with search, sorting, a user box and a card for each project. The first
 * show finds the state holders, subscribes to them and asks for a load; from then on each project
 * state passes through onState, which shows messages, to rebuild, which picks the loading, error
 * or project view. Searching, sorting and new lists replace only the body below the header while
 * the project view stays up. The page keeps the last list in current, in the state's own order,
 * and derives the filtered and sorted one from it at each redraw.
 */
#include "features/home/presentation/pages/home_page.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "core/config/app_config.h"
#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/card_grid.h"
#include "core/widgets/list_page_parts.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/unreadable_notice.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/home/presentation/widgets/project_dialogs.h"
#include "features/home/presentation/widgets/project_image.h"

namespace tarnovella {
namespace {

// The selectors match the object names given to the widgets below, such as "primary" or "userBox".
// Renaming one there without changing it here loses its styling.
const char* kPageStyle =
    "QLineEdit#search { background-color: #2A2A2A; color: #E8E8E8; border: 1px solid #3A3A3A; border-radius: 8px;"
    "  padding: 8px 10px; font-size: 13px; }"
    "QLineEdit#search:focus { border: 1px solid #1ABC9C; }"
    "QToolButton#sort, QPushButton#outlined { background: transparent; color: #E8E8E8; border: 1px solid #3A3A3A;"
    "  border-radius: 8px; padding: 7px 12px; font-size: 13px; }"
    "QPushButton#primary { background-color: #1ABC9C; color: #101010; border: none; border-radius: 8px;"
    "  padding: 8px 16px; font-size: 13px; font-weight: 600; }"
    "QPushButton#link { background: transparent; color: #1ABC9C; border: none; font-size: 13px; padding: 4px; }"
    "QFrame#userBox, QFrame#emptyBox { background-color: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 12px; }"
    "QScrollArea { background: transparent; border: none; }";

// The widest the user box's name and address are drawn.
constexpr int kUserTextWidth = 150;

// Names the bar inside the holder, not the holder itself, so findChild for "progressIndicator"
// gives the QProgressBar.
QWidget* progressIndicator(QWidget* parent) {
  QWidget* holder = centredBusyBar(parent);
  holder->findChild<QProgressBar*>()->setObjectName(QStringLiteral("progressIndicator"));
  return holder;
}

// As many columns as the window's width gives, each card three times as wide as high.
class ProjectGrid final : public CardGrid {
 public:
  explicit ProjectGrid(QWidget* parent) : CardGrid(16, parent) {}

 protected:
  // Counts by the window's width rather than the grid's own, so margins and a scroll bar do not
  // change the number of columns.
  int columns() const override { return HomePage::columnsFor(window() ? window()->width() : width()); }
  // A third of the card's width, or more when its texts need it (the date wraps on narrow cards).
  int cellHeight(int cardWidth) const override {
    // A card 360 wide starts at 120 high; one 240 wide would get 80 and is raised to 96. The card
    // that needs the most height then sets it for all.
    int height = std::max(96, cardWidth / 3);
    for (QWidget* card : cards()) height = std::max(height, card->heightForWidth(cardWidth));
    return height;
  }
};

}  // namespace

// ---- ProjectCard ----

ProjectCard::ProjectCard(ProjectEntity project, QWidget* parent)
    : ClickableCard(QColor(0x1A, 0xBC, 0x9C, 70), parent), project_(std::move(project)) {
  setObjectName(QStringLiteral("projectCard"));
  // A click on the body only emits opened; the page that made the card decides where that leads.
  connect(this, &ClickableCard::clicked, this, &ProjectCard::opened);
  const QString updatedText = QStringLiteral("Last updated on ") + project_.updatedAt.toString();
  // However narrow the card, the whole name and date can be read.
  setToolTip(project_.name + QLatin1Char('\n') + updatedText);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 8, 12);
  row->setSpacing(12);
  image_ = new ProjectImage(project_.imageUrl, QSize(72, 72), false, this);
  row->addWidget(image_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addStretch();
  // The menu shares the name's line, so the date below has the card's whole width beside the picture.
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(4);
  auto* name = new NormalText(project_.name, 15, QFont::DemiBold, AppColors::mainText, false, 1, this);
  name->setObjectName(QStringLiteral("projectName"));
  nameRow->addWidget(name, 1, Qt::AlignVCenter);
  menuButton_ = new QToolButton(this);
  menuButton_->setObjectName(QStringLiteral("cardMenu"));
  menuButton_->setIcon(MaterialIcons::icon(QStringLiteral("more_vert"), 20, AppColors::secondaryText));
  menuButton_->setIconSize(QSize(20, 20));
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  menuButton_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; padding: 4px; }"
                     "QToolButton::menu-indicator { image: none; }"));
  // The button is made the parent because QToolButton::setMenu does not take ownership of the
  // menu.
  auto* menu = new QMenu(menuButton_);
  // "Open" replaces the page once the menu's own click is over, as a click on the card's body does.
  connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, this, &ProjectCard::opened,
          Qt::QueuedConnection);
  menu->addAction(QStringLiteral("Rename"), this, &ProjectCard::renameRequested);
  menuButton_->setMenu(menu);
  nameRow->addWidget(menuButton_, 0, Qt::AlignVCenter);
  texts->addLayout(nameRow);
  // The date may wrap below "Last updated on" rather than be cut off.
  auto* updated = new NormalText(updatedText, 12, QFont::Normal, AppColors::secondaryText, false, 3, this);
  updated->setObjectName(QStringLiteral("projectUpdated"));
  texts->addWidget(updated);
  texts->addStretch();
  row->addLayout(texts, 1);
}

// ---- HomePage ----

HomePage::HomePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HomePage"));
  setAutoFillBackground(true);
  // The background comes from the palette together with autoFillBackground, as a plain QWidget
  // subclass does not paint a style sheet background by itself.
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);
  setStyleSheet(QString::fromLatin1(kPageStyle));
  root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  // Stands in until the first show, when start looks up the state holders and rebuild chooses the
  // real view.
  content = progressIndicator(this);
  root->addWidget(content);
}

HomePage::~HomePage() = default;

// Filters by name without regard to case, then sorts. The unreadable count is not copied to the
// result, so rebuildBody takes it from current.
ProjectList HomePage::shownProjects(const ProjectList& projects, const QString& searchText, bool sortAscending) {
  const QString needle = searchText.toLower();
  ProjectList shown;
  for (const ProjectEntity& p : projects) {
    if (needle.isEmpty() || p.name.toLower().contains(needle)) shown.push_back(p);
  }
  // Descending order swaps the operands instead of negating the result, which would break the
  // strict ordering the sort needs for equal names. Being stable, the sort keeps equal names in
  // list order both ways: "Beta", "alpha", "ALPHA" gives alpha, ALPHA, Beta ascending and Beta,
  // alpha, ALPHA descending.
  std::stable_sort(shown.begin(), shown.end(), [sortAscending](const ProjectEntity& a, const ProjectEntity& b) {
    const QString x = a.name.toLower();
    const QString y = b.name.toLower();
    return sortAscending ? x < y : y < x;
  });
  return shown;
}

// One column for each full 300 pixels, kept between 1 and 4: 250 gives 0 and is raised to 1, 899
// gives 2, 900 gives 3, and 1500 gives 5 and is cut to 4.
int HomePage::columnsFor(int width) { return std::clamp(width / 300, 1, 4); }

QList<ProjectCard*> HomePage::cards() const { return livePointers(cardList); }

void HomePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again; the flag keeps the subscriptions and
  // the first load to one time.
  if (!started) start();
}

void HomePage::start() {
  started = true;
  projects = findBlocOrNull<ProjectBloc>(this);
  authentication = findBlocOrNull<AuthenticationBloc>(this);
  if (authentication) {
    authSubscription = authentication->listen(this, [this](const AuthenticationState&) { rebuildUserBox(); });
  }
  // Without a project state holder nothing is requested, and the progress indicator from the
  // constructor stays.
  if (!projects) return;
  // Subscribed before the load is added, so no state of that load is missed.
  projectSubscription = projects->listen(this, [this](const ProjectState& state) { onState(state); });
  // Each opening starts from a fresh load, so the list shows the loading indicator first.
  projects->add(ProjectEvent::LoadProjects{this});
  rebuild();
}

// Messages are shown here and not in rebuild, because rebuild draws whatever state is current and
// start calls it as well; a message belongs only to the arrival of its state.
void HomePage::onState(const ProjectState& state) {
  if (const auto* failed = state.as<ProjectState::LoadProjectsFailed>()) {
    SnackBars::showFailure(this, failed->message);
  } else if (const auto* failed = state.as<ProjectState::CreateProjectFailed>()) {
    SnackBars::showFailure(this, failed->message);
  } else if (const auto* failed = state.as<ProjectState::UpdateProjectFailed>()) {
    SnackBars::showFailure(this, failed->message);
  } else if (const auto* invalid = state.as<ProjectState::ValidationError>()) {
    SnackBars::showValidationError(this, invalid->field, invalid->message);
  }
  rebuild();
}

// Draws the holder's current state. A failed load gives the error view, any state with a list
// gives the project view, and everything else, including the busy states, gives the loading view.
// current changes only when a state brings a list.
void HomePage::rebuild() {
  const ProjectState state = projects ? projects->state() : ProjectState(ProjectState::Initial{});
  View next = View::loading;
  QString message;
  if (const auto* failed = state.as<ProjectState::LoadProjectsFailed>()) {
    next = View::error;
    message = failed->message;
  } else if (const ProjectList* list = state.projects()) {
    next = View::projects;
    current = *list;
  }
  // Replacing only the body keeps the header's widgets, so the search field does not lose its
  // focus or cursor when a new list arrives.
  if (next == View::projects && view_ == View::projects && body) {
    rebuildBody();
    return;
  }
  view_ = next;
  // Deleted later rather than at once, since the rebuild may have been set off by a button inside
  // this very content, such as Retry.
  if (content) content->deleteLater();
  cardList.clear();
  switch (next) {
    case View::loading: content = progressIndicator(this); break;
    case View::error: content = buildErrorView(message); break;
    case View::projects: content = buildProjectPage(current); break;
  }
  root->addWidget(content);
  content->show();
}

QWidget* HomePage::buildErrorView(const QString& message) {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("errorView"));
  auto* column = new QVBoxLayout(view);
  column->addStretch();
  auto* icon = new QLabel(view);
  icon->setObjectName(QStringLiteral("errorIcon"));
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("error_outline"), 48, AppColors::error));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  column->addWidget(new NormalText(QStringLiteral("Failed to load projects"), 16, QFont::DemiBold, AppColors::mainText,
                                   true, {}, view));
  column->addWidget(new NormalText(message, 12, QFont::Normal, AppColors::secondaryText, true, {}, view));
  auto* retry = new QPushButton(QStringLiteral("Retry"), view);
  retry->setObjectName(QStringLiteral("primary"));
  // ProjectBloc turns the refresh into a load, whose first state replaces this view with the
  // progress indicator.
  connect(retry, &QPushButton::clicked, this, [this] {
    if (projects) projects->add(ProjectEvent::RefreshProjects{this});
  });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addStretch();
  return view;
}

// The parameter is not used: rebuildBody reads current, which rebuild has set by then.
QWidget* HomePage::buildProjectPage(const ProjectList&) {
  QScrollArea* scroll = filledScrollArea(this);
  scroll->setObjectName(QStringLiteral("projectPage"));
  auto* page = new QWidget(scroll);
  page->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(32, 28, 32, 28);
  column->setSpacing(24);
  column->addWidget(buildHeader());
  // body and bodyLayout have to exist before rebuildBody runs at the end, as it returns at once
  // without a layout.
  body = new QWidget(page);
  bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body);
  // Only the stretch takes the room left over: the header and the grid keep the heights their texts need.
  column->addStretch(1);
  scroll->setWidget(page);
  rebuildBody();
  return scroll;
}

QWidget* HomePage::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  // As tall as its texts need at its width (the subtitle wraps on a narrow window).
  header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* left = new QVBoxLayout;
  left->setSpacing(8);
  left->addWidget(new NormalText(QStringLiteral("Projects"), 28, QFont::Bold, AppColors::mainText, false, 1, header));
  left->addWidget(new NormalText(QStringLiteral("Browse, continue, or create a new project. Everything in one place."),
                                 13, QFont::Normal, AppColors::secondaryText, false, 2, header));
  auto* tools = new QHBoxLayout;
  tools->setSpacing(10);
  // A busy state throws the whole header away, so the text typed so far is kept in searchText and
  // put into each new field.
  searchField_ = listSearchField(QStringLiteral("Search projects"), searchText, header);
  searchField_->setMinimumWidth(180);
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    searchText = text;
    rebuildBody();
  });
  tools->addWidget(searchField_, 1);
  // The callback only redraws; rebuildBody reads the direction from sortAscending_.
  sortButton_ = listSortButton(
      sortAscending_, [this] { rebuildBody(); }, header);
  tools->addWidget(sortButton_);
  auto* create = new QPushButton(QStringLiteral("New Project"), header);
  create->setObjectName(QStringLiteral("primary"));
  create->setIcon(MaterialIcons::icon(QStringLiteral("add"), 18, QColor(0x10, 0x10, 0x10)));
  create->setIconSize(QSize(18, 18));
  connect(create, &QPushButton::clicked, this, &HomePage::openNewProject);
  tools->addWidget(create);
  // The buttons keep their whole labels however narrow the window; the user box's texts give way instead.
  for (QWidget* button : std::initializer_list<QWidget*>{sortButton_, create}) {
    // Polishing applies the style sheet first, so that the size hint already includes its font and
    // padding.
    button->ensurePolished();
    button->setMinimumWidth(button->sizeHint().width());
  }
  tools->addStretch();
  left->addLayout(tools);
  left->addStretch(1);
  row->addLayout(left, 1);
  auto* right = new QVBoxLayout;
  right->setSpacing(6);
  // An empty holder with a layout of its own, so that rebuildUserBox can exchange its contents on
  // each authentication state without touching the header.
  userBox = new QWidget(header);
  auto* userLayout = new QVBoxLayout(userBox);
  userLayout->setContentsMargins(0, 0, 0, 0);
  right->addWidget(userBox);
  right->addStretch();
  row->addLayout(right);
  rebuildUserBox();
  return header;
}

// Authentication states can arrive while no project page has been built, and then there is no box
// to fill.
void HomePage::rebuildUserBox() {
  if (!userBox) return;
  auto* layout = static_cast<QVBoxLayout*>(userBox->layout());
  // takeAt hands over the layout item, which is deleted here. The widget waits for the event loop,
  // because its Logout button may be the sender of the click still being handled.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (QWidget* box = buildUserBox()) layout->addWidget(box);
}

// Gives null when nobody is signed in, and rebuildUserBox then leaves the holder empty.
QWidget* HomePage::buildUserBox() {
  const std::optional<UserModel> user = authentication ? authentication->state().signedInUser() : std::nullopt;
  if (!user) return nullptr;
  auto* holder = new QWidget(userBox);
  holder->setObjectName(QStringLiteral("userBoxHolder"));
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  auto* box = new QFrame(holder);
  box->setObjectName(QStringLiteral("userBox"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  // A missing picture address and an empty one are treated alike: both lead to the default avatar.
  const QString avatar = user->profileUrl.value_or(QString());
  row->addWidget(new ProjectImage(avatar.isEmpty() ? AppConfig::defaultAvatarUrl() : avatar, QSize(40, 40), true, box));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // A long name or address is cut (the box's tooltip has them whole) so that the header's search field and
  // buttons keep their room.
  auto* name = new NormalText(user->displayName, 13, QFont::DemiBold, AppColors::mainText, false, 1, box);
  name->setObjectName(QStringLiteral("userName"));
  auto* email = new NormalText(user->emailAddress, 12, QFont::Normal, AppColors::secondaryText, false, 1, box);
  email->setObjectName(QStringLiteral("userEmail"));
  for (NormalText* text : {name, email}) {
    text->setMaximumWidth(kUserTextWidth);
    texts->addWidget(text);
  }
  box->setToolTip(user->displayName + QLatin1Char('\n') + user->emailAddress);
  row->addLayout(texts, 1);
  auto* logout = new QPushButton(QStringLiteral("Logout"), box);
  logout->setObjectName(QStringLiteral("outlined"));
  connect(logout, &QPushButton::clicked, this, [this] {
    if (authentication) authentication->add(AuthenticationEvent::SignOut{this});
  });
  logout->ensurePolished();
  logout->setMinimumWidth(logout->sizeHint().width());
  row->addWidget(logout);
  column->addWidget(box);
  auto* portfolios = new QPushButton(QStringLiteral("My Portfolios"), holder);
  portfolios->setObjectName(QStringLiteral("link"));
  connect(portfolios, &QPushButton::clicked, this,
          [this] { navigation::go(this, QStringLiteral("/portfolio/dashboard")); });
  column->addWidget(portfolios, 0, Qt::AlignRight);
  return holder;
}

// Made as a child of body and added to its layout, so the next rebuildBody discards it like the
// grid.
QWidget* HomePage::buildEmptyBox() {
  auto* box = new QFrame(body);
  box->setObjectName(QStringLiteral("emptyBox"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 32, 24, 32);
  column->setSpacing(10);
  auto* picture = new QLabel(box);
  picture->setObjectName(QStringLiteral("studioPicture"));
  showStudioPicture(picture, QSize(160, 120));
  column->addWidget(picture, 0, Qt::AlignHCenter);
  column->addWidget(
      new NormalText(QStringLiteral("No projects yet"), 18, QFont::DemiBold, AppColors::mainText, true, {}, box));
  column->addWidget(new NormalText(QStringLiteral("Create your first project to get started."), 13, QFont::Normal,
                                   AppColors::secondaryText, true, {}, box));
  auto* create = new QPushButton(QStringLiteral("Create New Project"), box);
  create->setObjectName(QStringLiteral("primary"));
  connect(create, &QPushButton::clicked, this, &HomePage::openNewProject);
  column->addWidget(create, 0, Qt::AlignHCenter);
  return box;
}

// Redraws everything below the header from current, searchText and sortAscending_. The old widgets
// are discarded first, and the card list and the hovered index, which refer to them, are cleared
// along with them.
void HomePage::rebuildBody() {
  if (!bodyLayout) return;
  discardLayoutItems(bodyLayout);
  cardList.clear();
  hoveredIndex_.reset();
  // Added before the empty check, so the notice also appears when none of the user's projects
  // could be read.
  if (current.unreadable > 0) {
    auto* notice = new UnreadableNotice(QStringLiteral("project"), QStringLiteral("projects"), body);
    notice->setCount(current.unreadable);
    bodyLayout->addWidget(notice);
  }
  const ProjectList shown = shownProjects(current, searchText, sortAscending_);
  if (shown.empty()) {
    // With no grid, layoutGrid has nothing to arrange on a resize.
    grid = nullptr;
    bodyLayout->addWidget(buildEmptyBox());
    return;
  }
  grid = new ProjectGrid(body);
  grid->setObjectName(QStringLiteral("projectGrid"));
  for (int i = 0; i < int(shown.size()); ++i) {
    auto* card = new ProjectCard(shown[size_t(i)], grid);
    // The handlers below keep their own copy, as shown is a local list that is gone by the time a
    // card is clicked.
    const ProjectEntity project = shown[size_t(i)];
    connect(card, &ProjectCard::opened, this,
            [this, project] { navigation::go(this, QStringLiteral("/project-detail"), project); });
    // The index is looked up at the click, because a card's place on screen is not its place in
    // the state. With current holding Beta, Alpha and an ascending sort, Alpha is card 0 but has
    // index 1.
    connect(card, &ProjectCard::renameRequested, this,
            [this, project] { RenameProjectDialog::open(project, stateIndexOf(project), this); });
    // When the pointer moves from card 0 to card 1, the "left" of card 0 may come after the
    // "entered" of card 1. The index is therefore cleared only if it still names the card that was
    // left.
    connect(card, &ProjectCard::hovered, this, [this, i, card](bool inside) {
      if (inside) {
        hoveredIndex_ = i;
      } else if (hoveredIndex_ == i) {
        hoveredIndex_.reset();
      }
      card->setHighlighted(inside);
    });
    cardList << card;
  }
  bodyLayout->addWidget(grid);
  layoutGrid();
}

// Compares ids, since names may repeat. The result is -1 when current no longer holds the project,
// which ProjectBloc refuses as an invalid index.
int HomePage::stateIndexOf(const ProjectEntity& project) const {
  for (int i = 0; i < int(current.size()); ++i) {
    if (current[size_t(i)].id == project.id) return i;
  }
  return -1;
}

void HomePage::layoutGrid() {
  // The cast of a null grid gives null, so calls before the first body or with the empty box do
  // nothing.
  if (auto* cards = dynamic_cast<ProjectGrid*>(grid.data())) cards->relayout();
}

void HomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutGrid();
  // Arranged a second time from the event loop, when the scroll area and the layouts inside have
  // taken their new widths; the first pass may still measure the old ones.
  QMetaObject::invokeMethod(
      this, [this] { layoutGrid(); }, Qt::QueuedConnection);
}

void HomePage::openNewProject() { NewProjectDialog::open(this); }

}  // namespace tarnovella
