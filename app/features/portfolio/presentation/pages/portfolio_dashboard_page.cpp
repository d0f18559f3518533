/*
 * Draws the user's portfolios as a grid of cards that can be searched and sorted, with a delete
 * dialog that asks for the portfolio's name. On its first show the page finds the state holder,
 * subscribes to it and asks for a load; each state that arrives then goes through rebuild(), which
 * picks the spinner, the error view or the list view. Publish and delete go back to the holder as
 * events, and the cards change once a later state brings the new list. Search text, sort order and
 * the last list belong to the page, so they outlive the view that shows them.
 */
#include "features/portfolio/presentation/pages/portfolio_dashboard_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/card_grid.h"
#include "core/widgets/list_page_parts.h"
#include "core/widgets/unreadable_notice.h"
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"
#include "features/portfolio/presentation/widgets/portfolio_card_widget.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

namespace tarnovella {
namespace {

using State = PortfolioManagementState;

// These are the cases with neither a list nor a message to draw.
bool isProgress(const State& state) {
  return state.is<State::Initial>() || state.is<State::LoadingPortfolios>() || state.is<State::CreatingPortfolio>() ||
         state.is<State::UpdatingPortfolio>() || state.is<State::DeletingPortfolio>() ||
         state.is<State::PublishingPortfolio>() || state.is<State::ArchivingPortfolio>() ||
         state.is<State::DuplicatingPortfolio>() || state.is<State::AddingGalleryItems>() ||
         state.is<State::UpdatingGalleryItem>() || state.is<State::DeletingGalleryItem>();
}

// The message of a failure case; nothing for the others.
std::optional<QString> failureMessage(const State& state) {
  // A state holds one case at a time, so at most one of these tests succeeds and their order does
  // not matter.
  if (const auto* s = state.as<State::Failed>()) return s->message;
  if (const auto* s = state.as<State::LoadPortfoliosFailed>()) return s->message;
  if (const auto* s = state.as<State::CreatePortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::UpdatePortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::DeletePortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::PublishPortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::ArchivePortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::DuplicatePortfolioFailed>()) return s->message;
  if (const auto* s = state.as<State::ValidationError>()) return s->message;
  return std::nullopt;
}

// Cards 12 apart, each cell 15 wide to 14 high.
class PortfolioGrid final : public CardGrid {
 public:
  PortfolioGrid(const PortfolioDashboardPage* page, QWidget* parent) : CardGrid(12, parent), page_(page) {}

 protected:
  // Asked anew through the page, which goes by the window's width and not by the grid's own.
  int columns() const override { return page_->columns(); }
  // Multiplying before dividing matters, as 14 / 15 alone is 0 in whole numbers. A cell 300 wide
  // becomes 280 high; one 100 wide would be 93 high and is raised to 120.
  int cellHeight(int cellWidth) const override { return std::max(120, cellWidth * 14 / 15); }

 private:
  // Borrowed, not owned: the grid is a descendant of this page.
  const PortfolioDashboardPage* page_;
};

}  // namespace

// ---- PortfolioDeleteDialog ----

PortfolioDeleteDialog::PortfolioDeleteDialog(PortfolioEntity portfolio, std::function<void()> onConfirm,
                                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      portfolio_(std::move(portfolio)),
      onConfirm_(std::move(onConfirm)) {
  setObjectName(QStringLiteral("PortfolioDeleteDialog"));
  // The dialog deletes itself once closed, so whoever opens it must not keep a plain pointer to
  // it.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* column = portfolio_ui::dialogFrame(this, QStringLiteral("Are you sure to delete this portfolio?"), 420);
  auto* line = new QLabel(this);
  line->setObjectName(QStringLiteral("confirmLine"));
  line->setTextFormat(Qt::RichText);
  line->setWordWrap(true);
  line->setFont(portfolio_ui::font(13));
  // The label reads its text as markup, so the name is escaped first; otherwise a name such as
  // "<b>A</b>" would show as a bold A, and the user could not see what to type.
  line->setText(QStringLiteral("<span style=\"color:#B3B3B3\">Type </span><b style=\"color:#E8E8E8\">%1</b>"
                               "<span style=\"color:#B3B3B3\"> to confirm the deletion</span>")
                    .arg(portfolio_.name.toHtmlEscaped()));
  column->addWidget(line);
  field_ = new QLineEdit(this);
  field_->setPlaceholderText(portfolio_.name);
  field_->setFont(portfolio_ui::font(13));
  column->addWidget(field_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancel_ = portfolio_ui::button(QStringLiteral("Cancel"), "secondary", this);
  confirm_ = portfolio_ui::button(QStringLiteral("Confirm"), "danger", this);
  row->addWidget(cancel_);
  row->addWidget(confirm_);
  column->addLayout(row);
  connect(field_, &QLineEdit::textChanged, this, &PortfolioDeleteDialog::refresh);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // The name is compared again here, so the callback depends on the text itself and not just on
  // the button being enabled. The callback may be empty. It runs before accept(), while the dialog
  // is still open.
  connect(confirm_, &QPushButton::clicked, this, [this] {
    if (field_->text().trimmed() != portfolio_.name) return;
    if (onConfirm_) onConfirm_();
    accept();
  });
  new BlurBehind(this, 5);
  // The filter sits on the application because a press on the page goes to the page's widgets and
  // never passes through the dialog. It therefore sees the events of the whole program and has to
  // sort out the few it wants.
  qApp->installEventFilter(this);
  // No text change has happened yet, so the button's first state is set by hand.
  refresh();
}

PortfolioDeleteDialog::~PortfolioDeleteDialog() { qApp->removeEventFilter(this); }

// The comparison respects case: for a portfolio named "Logo", typing "logo" leaves the button
// disabled.
void PortfolioDeleteDialog::refresh() { confirm_->setEnabled(field_->text().trimmed() == portfolio_.name); }

bool PortfolioDeleteDialog::eventFilter(QObject* watched, QEvent* event) {
  // A press on the page behind closes the dialog and goes no further (the page must not act on it).
  if (event->type() == QEvent::MouseButtonPress && isVisible()) {
    // The application filter also sees objects that are not widgets; the cast gives null for those
    // and they pass through. Presses inside the dialog have the dialog as their window and pass
    // too, as do presses in any window other than the parent's.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() != this && parentWidget() && widget->window() == parentWidget()->window()) {
      reject();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- PortfolioDashboardPage ----

PortfolioDashboardPage::PortfolioDashboardPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PortfolioDashboardPage"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);
  setFont(portfolio_ui::font(13));
  setStyleSheet(portfolio_ui::styleSheet());
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  // The state holder is looked up on the first show, so until then there is nothing else to draw.
  content_ = buildSpinner();
  root_->addWidget(content_);
}

PortfolioDashboardPage::~PortfolioDashboardPage() = default;

std::vector<PortfolioEntity> PortfolioDashboardPage::shownPortfolios(const PortfolioList& portfolios,
                                                                     const QString& searchText, bool ascending) {
  // Both sides are lowered, so "LOGO" finds "My logo set". An empty search text is contained in
  // every name and filters nothing out.
  const QString needle = searchText.toLower();
  std::vector<PortfolioEntity> shown;
  for (const PortfolioEntity& p : portfolios) {
    if (p.name.toLower().contains(needle)) shown.push_back(p);
  }
  // Descending order swaps the operands instead of negating the result: a negated test would be
  // true for equal names, which breaks the strict ordering the sort requires. Equal names keep
  // their order from the list in both directions.
  std::stable_sort(shown.begin(), shown.end(), [ascending](const PortfolioEntity& a, const PortfolioEntity& b) {
    const QString x = a.name.toLower();
    const QString y = b.name.toLower();
    return ascending ? x < y : y < x;
  });
  return shown;
}

// One column per full 300 of width, from 1 to 4: 250 gives 0 and is raised to 1, 700 gives 2, 1920
// gives 6 and is cut to 4.
int PortfolioDashboardPage::columnsFor(int windowWidth) { return std::clamp(windowWidth / 300, 1, 4); }

int PortfolioDashboardPage::columns() const { return columnsFor(window() ? window()->width() : width()); }

QList<PortfolioCardWidget*> PortfolioDashboardPage::cards() const { return livePointers(cards_); }

void PortfolioDashboardPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it reappears; the flag keeps the page to one subscription
  // and one first load.
  if (!started_) start();
}

void PortfolioDashboardPage::start() {
  started_ = true;
  bloc_ = findBlocOrNull<PortfolioManagementBloc>(this);
  // Without a state holder the spinner stays. The flag is already set, so a later show does not
  // search again.
  if (!bloc_) return;
  // Subscribing comes before the load is requested, so no state that the load brings can be
  // missed.
  subscription_ = bloc_->listen(this, [this](const State& state) { onState(state); });
  // First whatever the holder holds now (it outlives the page), then what loading brings.
  rebuild();
  bloc_->add(PortfolioManagementEvent::LoadPortfolios{this});
}

void PortfolioDashboardPage::onState(const State& state) {
  // This general failure is announced in addition; the failures named after an operation appear
  // just in the error view that rebuild() draws.
  if (const auto* failed = state.as<State::Failed>()) portfolio_ui::showFailure(this, failed->message);
  rebuild();
}

void PortfolioDashboardPage::rebuild() {
  const State state = bloc_ ? bloc_->state() : State(State::Initial{});
  View next = View::spinner;
  // Failures are tested before the list because nearly all of them carry one too; the other way
  // round their message would never be drawn.
  if (const std::optional<QString> message = failureMessage(state)) {
    next = View::error;
    errorMessage_ = *message;
  } else if (const PortfolioList* list = state.portfolios()) {
    next = View::list;
    // Kept in the page, so a search, a sort or an index lookup works on the last list without
    // asking the holder.
    shownList_ = *list;
  } else if (!isProgress(state)) {
    next = View::spinner;
  }
  // From list to list just the grid is renewed. The search field stays the same widget, so its
  // focus and cursor survive a state that arrives while the user types.
  if (next == View::list && view_ == View::list && content_) {
    rebuildGrid();
    return;
  }
  view_ = next;
  if (content_) {
    content_->hide();
    // Deletion waits for the event loop, because the call may come from a click on a button inside
    // this very view, which must not vanish while its signal is still being handled.
    content_->deleteLater();
  }
  // The cards go with the old view, and the hovered index means nothing without them.
  cards_.clear();
  hovered_.reset();
  switch (next) {
    case View::spinner: content_ = buildSpinner(); break;
    case View::error: content_ = buildErrorView(errorMessage_); break;
    case View::list: content_ = buildListView(); break;
  }
  root_->addWidget(content_);
  content_->show();
}

QWidget* PortfolioDashboardPage::buildSpinner() {
  QWidget* holder = centredBusyBar(this);
  holder->setObjectName(QStringLiteral("spinner"));
  return holder;
}

QWidget* PortfolioDashboardPage::buildErrorView(const QString& message) {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("errorView"));
  auto* column = new QVBoxLayout(view);
  column->setSpacing(12);
  column->addStretch();
  auto* icon = new QLabel(view);
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("error_outline"), 56, portfolio_ui::kFailure));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new portfolio_ui::Text(QStringLiteral("Failed to load portfolios"), 18, QFont::DemiBold,
                                       AppColors::mainText, {}, view);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  auto* text = new portfolio_ui::Text(message, 13, QFont::Normal, AppColors::secondaryText, {}, view);
  text->setObjectName(QStringLiteral("errorMessage"));
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  auto* retry = portfolio_ui::button(QStringLiteral("Retry"), "primary", view, QStringLiteral("refresh"));
  // Retry asks for a fresh load whichever operation failed; a failed publish or delete is not
  // repeated.
  connect(retry, &QPushButton::clicked, this, [this] {
    if (bloc_) bloc_->add(PortfolioManagementEvent::LoadPortfolios{this});
  });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addStretch();
  return view;
}

QWidget* PortfolioDashboardPage::buildListView() {
  QScrollArea* scroll = filledScrollArea(this);
  scroll->setObjectName(QStringLiteral("listView"));
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget(scroll);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(32, 24, 32, 28);
  column->setSpacing(18);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* back = new QToolButton(page);
  back->setObjectName(QStringLiteral("backButton"));
  back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), 22, AppColors::mainText));
  back->setIconSize(QSize(22, 22));
  connect(back, &QToolButton::clicked, this, [this] { navigation::go(this, QStringLiteral("/home")); });
  header->addWidget(back);
  header->addWidget(
      new portfolio_ui::Text(QStringLiteral("My Portfolios"), 26, QFont::Bold, AppColors::mainText, 1, page), 1);
  column->addLayout(header);
  column->addWidget(new portfolio_ui::Text(
      QStringLiteral("Create and manage your professional portfolios. Showcase your work to the world."), 13,
      QFont::Normal, AppColors::secondaryText, {}, page));

  auto* tools = new QHBoxLayout;
  tools->setSpacing(10);
  // The field starts with the remembered text, so a filter survives the spinner that replaces this
  // view while a request runs.
  searchField_ = listSearchField(QStringLiteral("Search portfolios"), searchText_, page);
  // Just the grid is rebuilt, never the field itself, so typing is not interrupted.
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    searchText_ = text;
    rebuildGrid();
  });
  tools->addWidget(searchField_, 1);
  // The callback does no more than redraw; rebuildGrid() reads the sort order as it stands at that
  // moment.
  sortButton_ = listSortButton(
      ascending_, [this] { rebuildGrid(); }, page);
  sortButton_->setStyleSheet(
      QStringLiteral("QToolButton { color: #E8E8E8; border: 1px solid #3A3A3A; border-radius: 8px;"
                     " padding: 7px 12px; font-size: 13px; }"));
  tools->addWidget(sortButton_);
  auto* create = portfolio_ui::button(QStringLiteral("New Portfolio"), "primary", page, QStringLiteral("add"));
  connect(create, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
  tools->addWidget(create);
  tools->addStretch();
  column->addLayout(tools);

  // The part that changes with search, sort and new lists has a holder of its own, so
  // rebuildGrid() can empty it without touching the header and the tools above.
  gridHolder_ = new QWidget(page);
  auto* holderLayout = new QVBoxLayout(gridHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(gridHolder_);
  column->addStretch();
  scroll->setWidget(page);
  // Must come after the holder has its layout, which rebuildGrid() fetches and fills.
  rebuildGrid();
  return scroll;
}

QWidget* PortfolioDashboardPage::buildEmptyView(QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("emptyView"));
  box->setStyleSheet(QStringLiteral(
      "QFrame#emptyView { background-color: #242424; border: 1px solid #3A3A3A; border-radius: 12px; }"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 40, 24, 40);
  column->setSpacing(10);
  auto* icon = new QLabel(box);
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("work"), 72, AppColors::mutedText));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title =
      new portfolio_ui::Text(QStringLiteral("No portfolios yet"), 18, QFont::DemiBold, AppColors::mainText, {}, box);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  auto* line = new portfolio_ui::Text(QStringLiteral("Create your first portfolio to showcase your work."), 13,
                                      QFont::Normal, AppColors::secondaryText, {}, box);
  line->setAlignment(Qt::AlignHCenter);
  column->addWidget(line);
  auto* create = portfolio_ui::button(QStringLiteral("Create New Portfolio"), "primary", box, QStringLiteral("add"));
  connect(create, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
  column->addWidget(create, 0, Qt::AlignHCenter);
  return box;
}

void PortfolioDashboardPage::rebuildGrid() {
  // There is no holder until a list view has been built.
  if (!gridHolder_) return;
  // The cast relies on buildListView() giving the holder a QVBoxLayout; a different layout there
  // needs a change here.
  auto* layout = static_cast<QVBoxLayout*>(gridHolder_->layout());
  discardLayoutItems(layout);
  cards_.clear();
  // The hovered index is a place among the cards shown, and after a filter or a sort the same
  // place can belong to another portfolio.
  hovered_.reset();
  // Tells the user how many portfolios the last load left out. It is added before the check for an
  // empty result, so it also stands above the empty view.
  if (shownList_.unreadable() > 0) {
    auto* notice = new UnreadableNotice(QStringLiteral("portfolio"), QStringLiteral("portfolios"), gridHolder_);
    notice->setCount(shownList_.unreadable());
    layout->addWidget(notice);
  }
  const std::vector<PortfolioEntity> shown = shownPortfolios(shownList_, searchText_, ascending_);
  if (shown.empty()) {
    // With no grid recorded, layoutGrid() does nothing while the empty view stands.
    grid_ = nullptr;
    QWidget* empty = buildEmptyView(gridHolder_);
    layout->addWidget(empty);
    empty->show();
    return;
  }
  auto* grid = new PortfolioGrid(this, gridHolder_);
  grid->setObjectName(QStringLiteral("portfolioGrid"));
  grid_ = grid;
  for (int i = 0; i < int(shown.size()); ++i) {
    // Each action captures its own copy, since `shown` is gone when this method returns while the
    // cards live on.
    const PortfolioEntity portfolio = shown[std::size_t(i)];
    PortfolioCardWidget::Actions actions{
        .onEdit = [this, portfolio] { openEditor(portfolio); },
        .onDelete = [this, portfolio] { confirmDelete(portfolio); },
        .onPublish = [this, portfolio] { publish(portfolio); },
        .onShare = [this, portfolio] { portfolio_ui::copyPublicUrl(this, portfolio.id); },
    };
    auto* card = new PortfolioCardWidget(portfolio, hovered_ == i, std::move(actions), grid);
    // The callback is stored in the card itself, so it holds a guarded pointer that turns null
    // when the card is destroyed.
    QPointer<PortfolioCardWidget> guard(card);
    // Leaving clears the index just when it still points to this card. If the pointer moves from
    // card 2 to card 3 and the enter of 3 arrives first, the index is already 3 and the late leave
    // of 2 must not erase it.
    card->onHover = [this, i, guard](bool inside) {
      if (inside) {
        hovered_ = i;
      } else if (hovered_ == i) {
        hovered_.reset();
      }
      if (guard) guard->setHovered(hovered_ == i);
    };
    cards_ << card;
  }
  layout->addWidget(grid);
  grid->show();
  layoutGrid();
}

void PortfolioDashboardPage::layoutGrid() {
  if (auto* grid = dynamic_cast<PortfolioGrid*>(grid_.data())) grid->relayout();
}

void PortfolioDashboardPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutGrid();
  // The second pass runs from the event loop, when the nested layouts and the scroll area have had
  // time to settle, so the cells are measured against the final width. Being bound to the page,
  // the call is dropped if the page is destroyed first.
  QMetaObject::invokeMethod(
      this, [this] { layoutGrid(); }, Qt::QueuedConnection);
}

// With a portfolio the editor route receives a copy of it to edit; without one it opens for a new
// portfolio.
void PortfolioDashboardPage::openEditor(std::optional<PortfolioEntity> portfolio) {
  if (portfolio) {
    navigation::go(this, QStringLiteral("/portfolio/editor"), *portfolio);
  } else {
    navigation::go(this, QStringLiteral("/portfolio/editor"));
  }
}

// Gives the place in the list as the state carried it, not the place on the screen. With the list
// B, A sorted ascending, A is the first card but its index is 1. The result is -1 when the list no
// longer holds the id.
int PortfolioDashboardPage::stateIndexOf(const QString& portfolioId) const {
  for (int i = 0; i < int(shownList_.size()); ++i) {
    if (shownList_[std::size_t(i)].id == portfolioId) return i;
  }
  return -1;
}

void PortfolioDashboardPage::publish(const PortfolioEntity& portfolio) {
  if (!bloc_) return;
  // The index is looked up at the click and not stored with the card, whose own position follows
  // the search and the sort.
  bloc_->add(PortfolioManagementEvent::PublishPortfolio{this, portfolio.id, stateIndexOf(portfolio.id)});
}

void PortfolioDashboardPage::confirmDelete(const PortfolioEntity& portfolio) {
  const QString id = portfolio.id;
  // The callback belongs to the dialog, so it holds the page through a guarded pointer and does
  // nothing once the page is gone.
  QPointer<PortfolioDashboardPage> self(this);
  auto* dialog = new PortfolioDeleteDialog(
      portfolio,
      [self, id] {
        if (self && self->bloc_) {
          // The index is worked out on confirmation, not when the dialog opens, because a new
          // state may have changed the list in between; the id is what stays fixed.
          self->bloc_->add(PortfolioManagementEvent::DeletePortfolio{self.data(), id, self->stateIndexOf(id)});
        }
      },
      this);
  // show() returns at once and this method ends with the dialog still open; the user's decision
  // arrives later through the callback.
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace tarnovella
