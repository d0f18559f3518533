/*
 * Shows one project's digital albums as a grid of cards and turns clicks on them into events for a
 * shared state holder. Control runs in a loop: a card signal or menu entry reaches a page method,
 * which sends an event, often after a confirm dialog; the holder answers with a state, and
 * render() replaces the whole content view with one built for it. Cards are therefore short-lived,
 * while scroll places, albums already seen and pending timers are kept on the page. Nothing is
 * requested until the page is first shown, when it looks up the holder, draws its current state
 * and asks for a load.
 */
#include "features/digital_album/presentation/pages/digital_album_page.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "core/services/app_functions.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/tinted_menu.h"
#include "core/widgets/transparent_scroll.h"
#include "core/widgets/unreadable_notice.h"
#include "features/digital_album/domain/services/album_validation_service.h"
#include "features/digital_album/presentation/pages/album_page_upload.h"
#include "features/digital_album/presentation/widgets/album_texts.h"
#include "features/digital_album/presentation/widgets/album_widgets.h"

namespace tarnovella {
namespace {

using State = DigitalAlbumState;
using Event = DigitalAlbumEvent;
using namespace std::chrono_literals;

// The style sheets below spell this colour out by hand as #1ABC9C and as rgba(26, 188, 156, ...),
// so a change here has to be made there as well.
const QColor kAccent(0x1A, 0xBC, 0x9C);

// Draws a widget faded to t and scaled to 0.8 + 0.2 t about its centre.
class AppearEffect final : public QGraphicsEffect {
 public:
  using QGraphicsEffect::QGraphicsEffect;
  // Expects t from 0 to 1, which AlbumCard::step() ensures by clamping. The call to update() is
  // what schedules the repaint; without it the new value would not show until something else
  // redrew the card.
  void setProgress(qreal t) {
    t_ = t;
    update();
  }

 protected:
  // Paints a picture of the card instead of the card itself. At t = 0.5 the scale is 0.8 + 0.2 *
  // 0.5 = 0.9 and the opacity 0.5; at t = 0 the card is fully transparent, so nothing flashes up
  // before the first step.
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    // The pixmap may hold more pixels than logical units on a high-density screen. Its
    // device-independent size matches the logical offset, so the centre is right at every pixel
    // ratio.
    const QRectF box(offset, picture.deviceIndependentSize());
    const qreal scale = 0.8 + 0.2 * t_;
    painter->save();
    painter->setOpacity(t_);
    // Scaling works about the origin, so the origin is moved to the centre of the card, the scale
    // applied, and the origin moved back. Without the two translations the card would grow out of
    // the top left corner.
    painter->translate(box.center());
    painter->scale(scale, scale);
    painter->translate(-box.center());
    painter->drawPixmap(offset, picture);
    painter->restore();
  }

 private:
  qreal t_ = 0;
};
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kDeleteRed(0xE5, 0x39, 0x35);

// The switch has no default, so the compiler can warn when a status is added without a colour. The
// return after it only serves a value outside the enumeration.
QColor statusColour(AlbumStatus status) {
  switch (status) {
    case AlbumStatus::draft: return QColor(0xFF, 0x98, 0x00);
    case AlbumStatus::generating: return kAccent;
    case AlbumStatus::ready: return kGreen;
    case AlbumStatus::shared: return kAccent;
  }
  return kAccent;
}

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  return label;
}

QPushButton* accentButton(const QString& text, const QString& icon, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setIcon(MaterialIcons::icon(icon, 18, Qt::white));
  button->setIconSize(QSize(18, 18));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background-color: #1ABC9C; color: #FFFFFF; border: none; border-radius: 8px;"
                     "  padding: 9px 18px; font-weight: 600; font-size: 13px; }"));
  return button;
}

// Text and background share the status colour. The background's alpha of 26 out of 255 makes it
// about ten percent opaque. Each arg() call fills the lowest marker still open, so the calls must
// stay in the order name, red, green, blue.
QLabel* statusChip(AlbumStatus status, QWidget* parent) {
  const QColor colour = statusColour(status);
  auto* chip = new QLabel(albumStatusLabel(status), parent);
  chip->setObjectName(QStringLiteral("statusChip"));
  chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: rgba(%2, %3, %4, 26); font-size: 10px;"
                                     "  font-weight: 600; border-radius: 10px; padding: 3px 9px; }")
                          .arg(colour.name())
                          .arg(colour.red())
                          .arg(colour.green())
                          .arg(colour.blue()));
  return chip;
}

// Maps the value of a menu entry to its icon name. "delete" has no test of its own and takes the
// last return, so a new entry in menuEntries() without a line here would show the delete icon.
QString menuIcon(const QString& value) {
  if (value == QLatin1String("view")) return QStringLiteral("visibility");
  if (value == QLatin1String("add_pages")) return QStringLiteral("add_photo_alternate");
  if (value == QLatin1String("share")) return QStringLiteral("share");
  if (value == QLatin1String("copy_pdf_url")) return QStringLiteral("content_copy");
  if (value == QLatin1String("regenerate")) return QStringLiteral("refresh");
  if (value == QLatin1String("generate")) return QStringLiteral("auto_awesome");
  return QStringLiteral("delete");
}

}  // namespace

// --- the card ---

AlbumCard::AlbumCard(const DigitalAlbumEntity& album, bool mobile, QWidget* parent) : QFrame(parent), album_(album) {
  setObjectName(QStringLiteral("album_") + album.id);
  setAttribute(Qt::WA_StyledBackground);
  // The style sheet selects on this property because QLabel is itself a QFrame. A plain QFrame
  // rule would also give the labels inside the card the border and the background.
  setProperty("albumCard", true);
  setStyleSheet(
      QStringLiteral("QFrame[albumCard=\"true\"] { background-color: #262626; border: 1px solid #333333;"
                     "  border-radius: 14px; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(mobile ? 12 : 16, mobile ? 10 : 14, mobile ? 12 : 16, mobile ? 10 : 14);
  column->setSpacing(mobile ? 6 : 10);

  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setFixedSize(36, 36);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("photo_album"), 20, kAccent));
  icon->setStyleSheet(QStringLiteral("background-color: rgba(26, 188, 156, 30); border-radius: 8px;"));
  top->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* name = new NormalText(album.name, mobile ? 14 : 16, QFont::Bold, AppColors::mainText, false, 1, this);
  name->setObjectName(QStringLiteral("albumName"));
  titles->addWidget(name);
  auto* date =
      new NormalText(formatAlbumDate(album.updatedAt), 11, QFont::Normal, AppColors::mutedText, false, 1, this);
  date->setObjectName(QStringLiteral("albumDate"));
  titles->addWidget(date);
  top->addLayout(titles, 1);
  menuButton_ = new QToolButton(this);
  menuButton_->setObjectName(QStringLiteral("albumMenu"));
  menuButton_->setIcon(MaterialIcons::icon(QStringLiteral("more_vert"), 20, AppColors::secondaryText));
  menuButton_->setCursor(Qt::PointingHandCursor);
  menuButton_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; padding: 4px; }"
                     "QToolButton:hover { background-color: #333333; border-radius: 6px; }"));
  top->addWidget(menuButton_, 0, Qt::AlignTop);
  column->addLayout(top);

  // A missing and an empty description are treated alike: no widget is made, so description_ is
  // set only when there is text to show.
  if (album.description && !album.description->isEmpty()) {
    auto* description = new NormalText(*album.description, 12, QFont::Normal, AppColors::secondaryText, false, 2, this);
    description->setObjectName(QStringLiteral("albumDescription"));
    description_ = description;
    column->addWidget(description);
  }

  strip_ = new PageStrip(album, mobile, this);
  column->addWidget(strip_);

  auto* counts = new QHBoxLayout;
  counts->setSpacing(6);
  counts->addWidget(iconLabel(QStringLiteral("image"), 16, AppColors::mutedText, this));
  auto* pageCount = new NormalText(QString::number(album.pages.size()) + QStringLiteral(" pages"), 12, QFont::Normal,
                                   AppColors::secondaryText, false, 1, this);
  pageCount->setObjectName(QStringLiteral("pageCount"));
  counts->addWidget(pageCount, 1);
  counts->addWidget(statusChip(album.status, this));
  column->addLayout(counts);
  // Pages that could not be read are not part of pages.size(), so the notice tells of them
  // separately from the page count above it.
  if (album.pages.unreadable() > 0) {
    auto* unreadable = new UnreadableNotice(QStringLiteral("page"), QStringLiteral("pages"), this);
    unreadable->setCount(album.pages.unreadable());
    column->addWidget(unreadable);
  }
  // layoutGrid() gives the cards one common height. In a card with less content this stretch takes
  // up the difference, which keeps the buttons at the bottom edge.
  column->addStretch();

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  const int height = mobile ? 36 : 40;
  // Makes a button of the bottom row, adds it to buttons_ and to the layout in equal width. Filled
  // buttons have a white icon and a grey disabled look; outlined ones use the colour for text,
  // border and icon.
  const auto makeButton = [&](const QString& text, const QString& iconName, const QColor& colour, bool filled) {
    auto* button = new QPushButton(text, this);
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    if (!iconName.isEmpty()) {
      button->setIcon(MaterialIcons::icon(iconName, 16, filled ? QColor(Qt::white) : colour));
      button->setIconSize(QSize(16, 16));
    }
    button->setStyleSheet(
        filled ? QStringLiteral("QPushButton { background-color: %1; color: #FFFFFF; border: none; border-radius: 8px;"
                                "  font-size: 12px; font-weight: 600; }"
                                "QPushButton:disabled { background-color: #3A3A3A; color: #B3B3B3; }")
                     .arg(colour.name())
               : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1;"
                                "  border-radius: 8px; font-size: 12px; font-weight: 600; }")
                     .arg(colour.name()));
    buttons_ << button;
    actions->addWidget(button, 1);
    return button;
  };
  auto* add = makeButton(QStringLiteral("Add Pages"), QStringLiteral("add_photo_alternate"), kAccent, false);
  // setStyleSheet() replaces the whole sheet, so the rule for the disabled look is appended to the
  // one makeButton() has set.
  add->setStyleSheet(add->styleSheet() +
                     QStringLiteral("QPushButton:disabled { color: #8A8A8A; border-color: #3A3A3A; }"));
  // Said before anything is picked: an album that takes no more pages (its status, its page limit).
  const QString refusal = DigitalAlbumPage::addPagesRefusal(album);
  // An empty refusal means that pages may be added. Otherwise the same text that disables the
  // button becomes its tooltip, so the user can see the reason.
  add->setEnabled(refusal.isEmpty());
  add->setToolTip(refusal);
  connect(add, &QPushButton::clicked, this, &AlbumCard::addPagesRequested);
  // One of three buttons follows "Add Pages". An album whose status says generating but for which
  // no generation is running gets past this test and past the next one, and ends with "Generate",
  // so that it can be started again.
  if (DigitalAlbumPage::isGenerating(album)) {
    auto* busy = makeButton(QStringLiteral("Generating..."), QString(), kAccent, true);
    busy->setEnabled(false);
    // The spinner is a child of the button placed by hand, since no layout manages the inside of a
    // button. The extra left padding makes room for it, and it is centred by height: (40 - 14) / 2
    // = 13, or 11 with the mobile height of 36.
    auto* spinner = new Spinner(14, 2, AppColors::secondaryText, busy);
    spinner->setObjectName(QStringLiteral("generatingSpinner"));
    busy->setStyleSheet(busy->styleSheet() + QStringLiteral("QPushButton { padding-left: 22px; }"));
    spinner->move(10, (height - 14) / 2);
  } else if (album.status == AlbumStatus::ready || album.status == AlbumStatus::shared) {
    auto* regenerate = makeButton(QStringLiteral("Regenerate"), QStringLiteral("refresh"), kAccent, true);
    connect(regenerate, &QPushButton::clicked, this, &AlbumCard::regenerateRequested);
  } else {
    auto* generate = makeButton(QStringLiteral("Generate"), QStringLiteral("auto_awesome"), kGreen, true);
    connect(generate, &QPushButton::clicked, this, &AlbumCard::generateRequested);
  }
  column->addLayout(actions);
}

// Starts the entry animation. The card owns the effect once it is set, and fade_ is only a second
// pointer to it. fade_ must be set before step() runs, because step() casts and uses it without a
// check.
void AlbumCard::animateIn() {
  auto* effect = new AppearEffect(this);
  fade_ = effect;
  setGraphicsEffect(effect);
  step(Clock::instance().nowMs());
}

// One frame of a 300 ms animation. Progress comes from the time passed since startedMs and not
// from a count of frames, so late timers make it coarser but not longer: 150 ms after the start t
// is 0.5, whatever ran before.
void AlbumCard::step(qint64 startedMs) {
  const qreal t = std::clamp(qreal(Clock::instance().nowMs() - startedMs) / 300.0, 0.0, 1.0);
  if (t >= 1.0) {
    // At the end the effect is removed, so the card is painted directly again and no longer
    // through a pixmap. No further timer is set, and animation_ goes back to 0.
    animation_ = 0;
    setGraphicsEffect(nullptr);  // the effect is gone with it
    fade_ = nullptr;
    return;
  }
  static_cast<AppearEffect*>(fade_)->setProgress(t);
  // The card can be deleted by a render() while a frame is still pending. The guarded pointer then
  // reads null and the chain of frames ends there.
  QPointer<AlbumCard> self(this);
  animation_ = Clock::instance().callAfter(16ms, [self, startedMs] {
    if (self) self->step(startedMs);
  });
}

// --- the page ---

DigitalAlbumPage::DigitalAlbumPage(ProjectEntity project, QWidget* parent)
    : QWidget(parent), project_(std::move(project)) {
  setObjectName(QStringLiteral("DigitalAlbumPage"));
  setAttribute(Qt::WA_StyledBackground);
  QPalette background = palette();
  background.setColor(QPalette::Window, AppColors::background);
  setPalette(background);
  setAutoFillBackground(true);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(16, 16, 16, 16);
  column_->setSpacing(12);
  header_ = buildHeader();
  column_->addWidget(header_);
  unreadable_ = new UnreadableNotice(QStringLiteral("album"), QStringLiteral("albums"), this);
  column_->addWidget(unreadable_);
  pullIndicator_ = new Spinner(22, 2.5, kAccent, this);
  pullIndicator_->setObjectName(QStringLiteral("refreshIndicator"));
  pullIndicator_->hide();
  column_->addWidget(pullIndicator_, 0, Qt::AlignHCenter);
  // The button is a child of the page but in no layout, so that it can float over the content.
  // placeFloatingButton() has to move it after each change of size or content.
  fab_ = new QToolButton(this);
  fab_->setObjectName(QStringLiteral("createAlbumButton"));
  fab_->setIcon(MaterialIcons::icon(QStringLiteral("add"), 28, Qt::white));
  fab_->setIconSize(QSize(28, 28));
  fab_->setFixedSize(56, 56);
  fab_->setCursor(Qt::PointingHandCursor);
  fab_->setToolTip(QStringLiteral("Create Digital Album"));
  fab_->setStyleSheet(
      QStringLiteral("QToolButton { background-color: #1ABC9C; border: none; border-radius: 28px; }"
                     "QToolButton:hover { background-color: #17A589; }"));
  connect(fab_, &QToolButton::clicked, this, &DigitalAlbumPage::showCreateAlbumDialog);
  upload_ = new AlbumPageUpload(this);
  setContent(buildLoadingState(false, QStringLiteral("Loading albums...")), View::loading);
  loadingText_ = QStringLiteral("Loading albums...");
}

// Pending timers are cancelled, so that the clock keeps no steps for a page that is gone. Timers
// that have run have already removed themselves from timers_.
DigitalAlbumPage::~DigitalAlbumPage() {
  for (Clock::TimerId id : timers_) Clock::instance().cancel(id);
}

QString DigitalAlbumPage::formatDate(const DateTime& time) { return formatAlbumDate(time); }
QString DigitalAlbumPage::formatFileSize(qint64 bytes) { return formatAlbumFileSize(bytes); }

// Asks whether a single page could be added. If even one is turned down, the album takes none, so
// the count of 1 is the right test before any file is chosen. Several reasons are joined with a
// space, and an empty string means that pages may be added.
QString DigitalAlbumPage::addPagesRefusal(const DigitalAlbumEntity& album) {
  QStringList reasons;
  for (const auto& [field, message] : AlbumValidationService::validatePagesAddition(album, 1)) reasons << message;
  return reasons.join(u' ');
}

// Both conditions are needed: the status alone may say generating when no generation is running
// for this album, and the user must then be able to start one.
bool DigitalAlbumPage::isGenerating(const DigitalAlbumEntity& album) {
  return album.status == AlbumStatus::generating && DigitalAlbumBloc::isGenerationRunning(album.id);
}

// Builds the menu for the album's status. "Copy PDF URL" appears only for a finished album that
// has a URL, and "Generate Album" is left out only while a generation is really running. The
// values are the keys that menuIcon() and handleAlbumAction() compare, so all three must change
// together.
QList<DigitalAlbumPage::MenuEntry> DigitalAlbumPage::menuEntries(const DigitalAlbumEntity& album) {
  QList<MenuEntry> entries{{QStringLiteral("View Album"), QStringLiteral("view")},
                           {QStringLiteral("Add Pages"), QStringLiteral("add_pages")}};
  const bool done = album.status == AlbumStatus::ready || album.status == AlbumStatus::shared;
  if (done) {
    entries << MenuEntry{QStringLiteral("Share Album"), QStringLiteral("share")};
    if (album.pdfUrl) entries << MenuEntry{QStringLiteral("Copy PDF URL"), QStringLiteral("copy_pdf_url")};
    entries << MenuEntry{QStringLiteral("Regenerate PDF"), QStringLiteral("regenerate")};
  } else if (!isGenerating(album)) {
    entries << MenuEntry{QStringLiteral("Generate Album"), QStringLiteral("generate")};
  }
  entries << MenuEntry{QStringLiteral("Delete"), QStringLiteral("delete")};
  return entries;
}

// Entries whose card has been deleted are skipped. cards_ itself is only emptied when the next
// list is built, so after a switch to a loading or error view it may still hold such entries.
QList<AlbumCard*> DigitalAlbumPage::cards() const {
  QList<AlbumCard*> out;
  for (const auto& card : cards_)
    if (card) out << card.data();
  return out;
}

AlbumCard* DigitalAlbumPage::card(const QString& albumId) const {
  for (AlbumCard* c : cards())
    if (c->album().id == albumId) return c;
  return nullptr;
}

// Loading waits for the first show, when the page has its place among its parents and the holder
// can be looked up from it. Later shows, for instance after a tab change, do not load again.
void DigitalAlbumPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!started_) start();
}

// Runs once. It listens before it loads, so that no state of its own load is missed. The holder's
// present state goes to render() and not to onState(), so an old failure or share result is drawn
// without its message being shown again. With no holder found, the page stays on the loading view.
void DigitalAlbumPage::start() {
  started_ = true;
  bloc_ = findBlocOrNull<DigitalAlbumBloc>(this);
  if (!bloc_) return;
  subscription_ = bloc_->listen(this, [this](const State& state) { onState(state); });
  // The holder is shared by every project's page: what it holds now shows until the load's first state.
  render(bloc_->state());
  loadAlbums();
}

// Without a holder the event is dropped silently. A caller that must report this has to check
// bloc_ itself, as the create dialog's callback does.
void DigitalAlbumPage::send(DigitalAlbumEvent event) {
  if (bloc_) bloc_->add(std::move(event));
}

// Runs step after delay unless the page is destroyed first. A step passed here may therefore use
// the page through a plain pointer.
void DigitalAlbumPage::later(std::chrono::milliseconds delay, std::function<void()> step) {
  QPointer<DigitalAlbumPage> self(this);
  // The timer's id is known only after callAfter() has returned, yet the callback needs it to take
  // itself out of timers_. The shared cell is filled by the assignment below and read when the
  // timer fires.
  auto id = std::make_shared<Clock::TimerId>(0);
  *id = Clock::instance().callAfter(delay, [self, id, step = std::move(step)] {
    if (!self) return;
    self->timers_.erase(*id);
    step();
  });
  timers_.insert(*id);
}

// Used by the first load, the header's refresh button and the retry button. Pulling the grid down
// and the reload after a deletion send Refresh instead.
void DigitalAlbumPage::loadAlbums() { send(Event::Started{project_.id}); }

// A turn of the wheel delivers many events in quick succession; refreshing_ lets only the first of
// them send a request. The block and the spinner last a fixed 500 ms and are not tied to the
// arrival of the answer.
void DigitalAlbumPage::pullToRefresh() {
  if (refreshing_) return;
  send(Event::Refresh{project_.id});
  refreshing_ = true;
  pullIndicator_->show();
  later(500ms, [this] {
    refreshing_ = false;
    pullIndicator_->hide();
  });
}

// Called for every state the holder emits. The view is drawn first and the message follows. A
// failure is announced in the snack bar even when render() also shows it as the error view.
void DigitalAlbumPage::onState(const State& state) {
  render(state);
  if (const auto* failed = state.as<State::Failed>()) {
    SnackBars::show(this, failed->message, AlbumColours::failure);
  } else if (const auto* shared = state.as<State::AlbumShared>()) {
    showShareResult(shared->shareInfo);
  }
}

// The PIN is shown and copied together with the link. The copy action may be pressed after the
// page has gone: the text still reaches the clipboard, and only the confirming message needs the
// page.
void DigitalAlbumPage::showShareResult(const AlbumShareEntity& share) {
  QPointer<DigitalAlbumPage> self(this);
  const QString copied = share.shareUrl + QStringLiteral("\nPIN: ") + share.sharePin;
  SnackBars::show(this,
                  QStringLiteral("Album shared. Link: ") + share.shareUrl + QStringLiteral(", PIN: ") + share.sharePin,
                  AlbumColours::success, 10s,
                  SnackBarAction{QStringLiteral("Copy"), [self, copied] {
                                   AppFunctions::copyToClipboard(copied);
                                   if (self) {
                                     SnackBars::show(self, QStringLiteral("Share link copied to clipboard"),
                                                     AlbumColours::success, 2s);
                                   }
                                 }});
}

// Draws a state from scratch: remembers the scroll places, sets the margins for the width, then
// picks a view. It is also called by resizeEvent() with the state already shown, so it must not
// rely on the state being new.
void DigitalAlbumPage::render(const State& state) {
  // Where the grid and each strip stand now: the cards are made again for the new state and keep their places
  // (through a loading view too, which has no cards to read them from).
  if (scroll_) {
    // Old places are dropped only when there is a grid to read new ones from. Strips at their
    // start are not stored; a missing entry means offset 0.
    stripOffsets_.clear();
    for (AlbumCard* card : cards())
      if (card->strip()->scrollOffset() > 0) stripOffsets_[card->album().id] = card->strip()->scrollOffset();
    gridOffset_ = scroll_->verticalScrollBar()->value();
  }
  // When resizeEvent() asks for the redraw, state refers to the value inside shown_, so this
  // assigns the object to itself.
  shown_ = state;
  // Remembers which layout was drawn. resizeEvent() compares it with the present width, and
  // layoutGrid() uses it so that the card ratio fits the cards that exist.
  renderedMobile_ = isMobile();
  const bool mobile = renderedMobile_;
  // Side margins come in three steps: 8 for mobile, 12 below a width of 1024 and 16 from there on.
  // Top and bottom have only two, 8 and 16.
  column_->setContentsMargins(mobile ? 8 : (width() < 1024 ? 12 : 16), mobile ? 8 : 16,
                              mobile ? 8 : (width() < 1024 ? 12 : 16), mobile ? 8 : 16);
  const auto showLoading = [&](const QString& text) {
    loadingText_ = text;
    setContent(buildLoadingState(mobile, loadingText_), View::loading);
  };
  // The holder serves every project's tab: a list of another project (held from the tab shown before, until
  // this one's load arrives) is not this screen's, and only this project's albums are drawn.
  const auto showAlbums = [&](const DigitalAlbumList& albums, const std::optional<QString>& listProject) {
    if (listProject && *listProject != project_.id) {
      showLoading(QStringLiteral("Loading albums..."));
      return;
    }
    // Filters by album as well, since some states name no project for their list. The copy starts
    // without a count of unreadable albums, so that count is carried over from the full list.
    std::vector<DigitalAlbumEntity> own;
    for (const DigitalAlbumEntity& album : albums)
      if (album.projectId == project_.id) own.push_back(album);
    const DigitalAlbumList shown = DigitalAlbumList(std::move(own)).withUnreadable(albums.unreadable());
    unreadable_->setCount(shown.unreadable());
    // The view value repeats the test that buildAlbumsList() makes: for an empty list it returns
    // the empty state and not a grid. The two must stay in step, as view_ is meant to name what is
    // on screen.
    setContent(buildAlbumsList(shown, mobile), shown.empty() ? View::empty : View::albums);
  };
  state.when([&](const State::Initial&) { showLoading(QStringLiteral("Loading albums...")); },
             [&](const State::Loading&) { showLoading(QStringLiteral("Refreshing albums...")); },
             [&](const State::Loaded& s) { showAlbums(s.albums, s.projectId); },
             [&](const State::AlbumCreated& s) { showAlbums(s.albums, s.album.projectId); },
             [&](const State::AlbumUpdated& s) { showAlbums(s.albums, s.album.projectId); },
             [&](const State::AlbumGenerated& s) { showAlbums(s.albums, s.album.projectId); },
             [&](const State::AlbumShared& s) { showAlbums(s.albums, std::nullopt); },
             [&](const State::Failed& s) {
               errorText_ = s.message;
               // A failure that leaves the list as it was (a generation) keeps the grid; the snack tells it.
               if (s.albums) {
                 showAlbums(*s.albums, std::nullopt);
               } else {
                 setContent(buildErrorState(s.message, mobile), View::error);
               }
             });
}

// Swaps the view below the header. The old one is hidden at once, or both would share the column
// until it is deleted. deleteLater() keeps it alive until control is back in the event loop, so a
// handler of one of its own buttons can still finish.
void DigitalAlbumPage::setContent(QWidget* content, View view) {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = content;
  view_ = view;
  column_->addWidget(content_, 1);
  content_->show();
  // A new child widget is stacked above its older siblings, so the create button has to be raised
  // again or the new view would cover it.
  placeFloatingButton();
}

QWidget* DigitalAlbumPage::buildHeader() {
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("albumsHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(
      QStringLiteral("QFrame#albumsHeader { background-color: #262626; border: 1px solid #333333;"
                     "  border-radius: 14px; }"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(18, 12, 12, 12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(
      new NormalText(QStringLiteral("Digital Albums"), 20, QFont::Bold, AppColors::mainText, false, 1, header));
  auto* projectRow = new QHBoxLayout;
  projectRow->setSpacing(6);
  projectRow->addWidget(iconLabel(QStringLiteral("folder"), 16, kAccent, header));
  auto* name = new NormalText(project_.name, 13, QFont::Normal, AppColors::secondaryText, false, 1, header);
  name->setObjectName(QStringLiteral("projectName"));
  projectRow->addWidget(name, 1);
  texts->addLayout(projectRow);
  row->addLayout(texts, 1);
  refreshButton_ = new QToolButton(header);
  refreshButton_->setObjectName(QStringLiteral("refreshButton"));
  refreshButton_->setToolTip(QStringLiteral("Refresh"));
  refreshButton_->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), 22, AppColors::mainText));
  refreshButton_->setIconSize(QSize(22, 22));
  refreshButton_->setCursor(Qt::PointingHandCursor);
  refreshButton_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; padding: 6px; }"
                     "QToolButton:hover { background-color: #333333; border-radius: 6px; }"));
  connect(refreshButton_, &QToolButton::clicked, this, &DigitalAlbumPage::loadAlbums);
  row->addWidget(refreshButton_);
  return header;
}

// Used for the first load and for refreshes, which differ only in text. The constructor passes
// false for compact; render() replaces that view with one fitted to the real width.
QWidget* DigitalAlbumPage::buildLoadingState(bool compact, const QString& text) {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("loadingState"));
  auto* outer = new QVBoxLayout(view);
  outer->addStretch();
  auto* card = new QFrame(view);
  card->setObjectName(QStringLiteral("loadingCard"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(
      QStringLiteral("QFrame#loadingCard { background-color: #262626; border: 1px solid #333333;"
                     "  border-radius: 14px; }"));
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(compact ? 20 : 32, compact ? 18 : 28, compact ? 20 : 32, compact ? 18 : 28);
  inner->setSpacing(compact ? 8 : 12);
  inner->addWidget(new Spinner(compact ? 28 : 40, compact ? 2.5 : 3, kAccent, card), 0, Qt::AlignHCenter);
  auto* label = new NormalText(text, compact ? 14 : 16, QFont::DemiBold, AppColors::mainText, true, 1, card);
  label->setObjectName(QStringLiteral("loadingText"));
  inner->addWidget(label);
  inner->addWidget(new NormalText(QStringLiteral("Please wait while we fetch your albums"), compact ? 11 : 12,
                                  QFont::Normal, AppColors::mutedText, true, 2, card));
  outer->addWidget(card, 0, Qt::AlignHCenter);
  outer->addStretch();
  return view;
}

// Shown only for a failure that brings no list with it. Retry sends the same load request as the
// first show of the page.
QWidget* DigitalAlbumPage::buildErrorState(const QString& message, bool mobile) {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("errorState"));
  auto* layout = new QVBoxLayout(view);
  layout->setSpacing(mobile ? 8 : 12);
  layout->addStretch();
  layout->addWidget(iconLabel(QStringLiteral("error"), mobile ? 40 : 56, QColor(0xE5, 0x73, 0x73), view), 0,
                    Qt::AlignHCenter);
  layout->addWidget(new NormalText(QStringLiteral("Failed to load albums"), mobile ? 16 : 18, QFont::DemiBold,
                                   AppColors::mainText, true, 1, view));
  auto* text = new NormalText(message, 13, QFont::Normal, AppColors::secondaryText, true, {}, view);
  text->setObjectName(QStringLiteral("errorMessage"));
  text->setMaximumWidth(560);
  // Centred between stretches rather than by alignment, so that it gets the height its lines need at its width.
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(text, 1);
  row->addStretch();
  layout->addLayout(row);
  auto* retry = accentButton(QStringLiteral("Retry"), QStringLiteral("refresh"), view);
  retry->setObjectName(QStringLiteral("retryButton"));
  connect(retry, &QPushButton::clicked, this, &DigitalAlbumPage::loadAlbums);
  layout->addWidget(retry, 0, Qt::AlignHCenter);
  layout->addStretch();
  return view;
}

QWidget* DigitalAlbumPage::buildEmptyState(bool mobile) {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("emptyState"));
  auto* layout = new QVBoxLayout(view);
  layout->addStretch();
  auto* panel = new QFrame(view);
  panel->setObjectName(QStringLiteral("emptyPanel"));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(
      QStringLiteral("QFrame#emptyPanel { background-color: #262626; border: 1px solid #333333;"
                     "  border-radius: 14px; }"));
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(mobile ? 20 : 40, mobile ? 20 : 32, mobile ? 20 : 40, mobile ? 20 : 32);
  inner->setSpacing(10);
  inner->addWidget(iconLabel(QStringLiteral("photo_library"), mobile ? 44 : 64, AppColors::mutedText, panel), 0,
                   Qt::AlignHCenter);
  inner->addWidget(new NormalText(QStringLiteral("No digital albums yet"), mobile ? 16 : 18, QFont::DemiBold,
                                  AppColors::mainText, true, 1, panel));
  inner->addWidget(new NormalText(QStringLiteral("Create your first digital album to get started."), 13, QFont::Normal,
                                  AppColors::secondaryText, true, 2, panel));
  auto* create = accentButton(QStringLiteral("Create Digital Album"), QStringLiteral("add"), panel);
  create->setObjectName(QStringLiteral("createFirstAlbum"));
  connect(create, &QPushButton::clicked, this, &DigitalAlbumPage::showCreateAlbumDialog);
  inner->addSpacing(6);
  inner->addWidget(create, 0, Qt::AlignHCenter);
  layout->addWidget(panel, 0, Qt::AlignHCenter);
  layout->addStretch();
  return view;
}

// Builds the grid, or the empty view when there are no albums. The members for the old grid are
// cleared first, so that after an empty result layoutGrid() and the event filter find nothing to
// work on.
QWidget* DigitalAlbumPage::buildAlbumsList(const DigitalAlbumList& albums, bool mobile) {
  cards_.clear();
  grid_ = nullptr;
  scroll_ = nullptr;
  if (albums.empty()) return buildEmptyState(mobile);
  auto* scroll = transparentScrollArea(
      this, QStringLiteral("QScrollBar:vertical { width: 8px; background: transparent; }"
                           "QScrollBar::handle:vertical { background: #4A4A4A; border-radius: 4px; }"
                           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"));
  scroll->setObjectName(QStringLiteral("albumsList"));
  auto* grid = new QWidget(scroll);
  grid->setObjectName(QStringLiteral("albumGrid"));
  grid->setStyleSheet(QStringLiteral("QWidget#albumGrid { background: transparent; }"));
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 80);  // room under the last row for the floating button
  layout->setSpacing(12);
  columns_ = mobile ? 1 : 2;
  int index = 0;
  for (const DigitalAlbumEntity& album : albums) {
    AlbumCard* card = buildAlbumCard(album, mobile);
    // Fills the grid row by row. With two columns the third album, index 2, goes to row 2 / 2 = 1
    // and column 2 % 2 = 0.
    layout->addWidget(card, index / columns_, index % columns_, Qt::AlignTop);
    cards_ << card;
    ++index;
  }
  // Equal stretch keeps the columns the same width even when a row is not full. The stretch on the
  // row after the last one takes the spare height, so a few cards stay at the top.
  for (int c = 0; c < columns_; ++c) layout->setColumnStretch(c, 1);
  layout->setRowStretch(layout->rowCount(), 1);
  scroll->setWidget(grid);
  scroll->viewport()->installEventFilter(this);
  // Both members must be set before layoutGrid(), which returns at once without them. The order of
  // the loop after it matters too: the strips are put back once the cards have their height.
  scroll_ = scroll;
  grid_ = grid;
  layoutGrid();
  for (AlbumCard* card : cards())
    if (const auto kept = stripOffsets_.find(card->album().id); kept != stripOffsets_.end())
      card->strip()->restoreScrollOffset(kept->second);
  if (gridOffset_ > 0) {
    // Put back once the grid is laid out tall enough for it.
    QScrollBar* bar = scroll->verticalScrollBar();
    const int offset = gridOffset_;
    // The handler must be able to disconnect itself, so its connection lives in a shared cell that
    // it captures. With an offset of 900, a first range up to 400 sets the bar to 400 and waits; a
    // later range up to 1200 sets 900 and ends the watch.
    auto restore = std::make_shared<QMetaObject::Connection>();
    *restore = connect(bar, &QScrollBar::rangeChanged, bar, [bar, offset, restore](int, int maximum) {
      bar->setValue(std::min(offset, maximum));
      if (maximum >= offset) QObject::disconnect(*restore);
    });
    // actionTriggered comes from the user moving the bar and not from setValue(). Once the user
    // has scrolled, a later change of range must not pull the grid back to the old place.
    connect(bar, &QScrollBar::actionTriggered, bar, [restore] { QObject::disconnect(*restore); });
  }
  return scroll;
}

// Ties the card's signals to the page. The lambdas hold the card by plain pointer, which works
// because the connections end with the card that sends the signals. seenAlbums_ outlives every
// redraw, so an album grows into place once per page, even after a loading view in between.
AlbumCard* DigitalAlbumPage::buildAlbumCard(const DigitalAlbumEntity& album, bool mobile) {
  auto* card = new AlbumCard(album, mobile, this);
  const QString id = album.id;
  connect(card->menuButton(), &QToolButton::clicked, this, [this, card] { openMenu(card); });
  connect(card, &AlbumCard::addPagesRequested, this, [this, card] { openAddPages(card->album()); });
  connect(card, &AlbumCard::generateRequested, this, [this, card] { generateAlbum(card->album()); });
  connect(card, &AlbumCard::regenerateRequested, this, [this, card] { regenerateAlbum(card->album()); });
  connect(card->strip(), &PageStrip::reorderRequested, this,
          [this, card](int oldIndex, int newIndex) { reorderPages(card->album(), oldIndex, newIndex); });
  connect(card->strip(), &PageStrip::removeRequested, this,
          [this, id](const AlbumPageEntity& page) { removePageFromAlbum(id, page); });
  connect(card->strip(), &PageStrip::detailsRequested, this,
          [this](const AlbumPageEntity& page) { showPageDetailDialog(page); });
  // Only a card seen for the first time grows into place; a redraw of the same albums stays still.
  if (seenAlbums_.insert(id).second) card->animateIn();
  return card;
}

// Sets one height for all cards from the width of a column. With 1012 available and two columns, a
// card is (1012 - 12) / 2 = 500 wide and, at a ratio of 1.8, 277 high; the tallest minimum height
// among the cards replaces that if it is larger.
void DigitalAlbumPage::layoutGrid() {
  if (!scroll_ || !grid_) return;
  const bool mobile = renderedMobile_;
  const int available = scroll_->viewport()->width() - (scroll_->verticalScrollBar()->isVisible() ? 0 : 0);
  const int cardWidth = (available - 12 * (columns_ - 1)) / columns_;
  const qreal ratio = mobile ? 1.4 : 1.8;
  // The cards keep their width-to-height ratio unless their contents need more height; one height for all
  // keeps the rows even.
  int height = int(cardWidth / ratio);
  for (AlbumCard* card : cards()) height = std::max(height, card->minimumSizeHint().height());
  for (AlbumCard* card : cards()) card->setFixedHeight(height);
}

// A full redraw is needed only when the width crosses between the mobile and the wide layout,
// since the column count and the sizes inside the cards are fixed when they are built. Any other
// resize just adjusts the card heights.
void DigitalAlbumPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (shown_ && renderedMobile_ != isMobile()) {
    render(*shown_);
  } else {
    layoutGrid();
  }
  placeFloatingButton();
}

// Keeps the button 24 from the right and bottom edges. On a page of 800 by 600 the 56 wide button
// goes to 720, 520.
void DigitalAlbumPage::placeFloatingButton() {
  if (!fab_) return;
  fab_->move(width() - fab_->width() - 24, height() - fab_->height() - 24);
  fab_->raise();
}

bool DigitalAlbumPage::eventFilter(QObject* watched, QEvent* event) {
  // Only these two events reach through scroll_: the viewport also sends events while the scroll area is being
  // destroyed (its children go after its own part), when scroll_ still points at it but it is no longer one.
  if (event->type() != QEvent::Wheel && event->type() != QEvent::Resize) return QWidget::eventFilter(watched, event);
  // Pulling the grid down past its top refreshes the list.
  if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = scroll_->verticalScrollBar();
    // A positive delta scrolls up, and at the minimum there is nothing left above. This also holds
    // for a grid that fits without scrolling. The event is consumed here, even when
    // pullToRefresh() ignores it because a refresh is under way.
    if (wheel->angleDelta().y() > 0 && bar->value() == bar->minimum()) {
      pullToRefresh();
      return true;
    }
  }
  if (event->type() == QEvent::Resize && scroll_ && watched == scroll_->viewport()) layoutGrid();
  return QWidget::eventFilter(watched, event);
}

// The menu is shown without blocking and deletes itself when closed.
void DigitalAlbumPage::openMenu(AlbumCard* card) {
  auto* menu = new TintedMenu(this);
  menu->setObjectName(QStringLiteral("albumMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(
      QStringLiteral("QMenu { background-color: #2A2A2A; border: 1px solid #3A3A3A; padding: 4px; }"
                     "QMenu::item { padding: 7px 18px 7px 10px; border-radius: 6px; }"
                     "QMenu::item:selected { background-color: #333333; }"));
  // A copy and not a reference: a new state can replace the card while the menu is open, and the
  // actions must still act on the album the menu was opened for.
  const DigitalAlbumEntity album = card->album();
  for (const MenuEntry& entry : menuEntries(album)) {
    const bool isDelete = entry.value == QLatin1String("delete");
    const QColor colour = isDelete ? kDeleteRed : AppColors::secondaryText;
    QAction* action = menu->addAction(MaterialIcons::icon(menuIcon(entry.value), 18, colour), entry.label);
    action->setData(entry.value);
    if (isDelete) TintedMenu::setTextColour(action, kDeleteRed);
    // The entry stays in the menu when pages are refused, but disabled and with the reason as
    // tooltip, just like the card's button.
    if (entry.value == QLatin1String("add_pages")) {
      const QString refusal = addPagesRefusal(album);
      action->setEnabled(refusal.isEmpty());
      action->setToolTip(refusal);
    }
    connect(action, &QAction::triggered, this, [this, value = entry.value, album] { handleAlbumAction(value, album); });
  }
  // QMenu does not show the tooltips of its actions unless this is set, and the reason for a
  // disabled entry would stay hidden.
  menu->setToolTipsVisible(true);
  menu->popup(card->menuButton()->mapToGlobal(QPoint(0, card->menuButton()->height())));
}

// Dispatches on the values made by menuEntries(). An unknown value does nothing.
void DigitalAlbumPage::handleAlbumAction(const QString& value, const DigitalAlbumEntity& album) {
  if (value == QLatin1String("view")) {
    showAlbumDetails(album);
  } else if (value == QLatin1String("add_pages")) {
    openAddPages(album);
  } else if (value == QLatin1String("share")) {
    shareAlbum(album);
  } else if (value == QLatin1String("copy_pdf_url")) {
    copyPdfUrl(album);
  } else if (value == QLatin1String("generate")) {
    generateAlbum(album);
  } else if (value == QLatin1String("regenerate")) {
    regenerateAlbum(album);
  } else if (value == QLatin1String("delete")) {
    deleteAlbum(album);
  }
}

// Common way in for the card's button and the menu entry. A handler set in addPages_ takes the
// place of the upload dialog, but only after the refusal test, so the limits hold for both.
void DigitalAlbumPage::openAddPages(const DigitalAlbumEntity& album) {
  if (const QString refusal = addPagesRefusal(album); !refusal.isEmpty()) {
    SnackBars::show(this, refusal, AlbumColours::warning);
    return;
  }
  if (addPages_) {
    addPages_(album);
    return;
  }
  upload_->showAddPagesDialog(album);
}

void DigitalAlbumPage::showCreateAlbumDialog() {
  QPointer<DigitalAlbumPage> self(this);
  auto* dialog = new CreateAlbumDialog(
      project_.name,
      [self](const QString& name, const std::optional<QString>& description) {
        // send() would drop the event silently without a holder. Throwing keeps this callback from
        // returning as if the album had been requested.
        if (!self || !self->bloc_) throw std::runtime_error("the album list is not available");
        self->send(Event::CreateAlbum{self->project_.id, name, description});
      },
      this);
  dialog->open();
}

// Moves one page and sends the complete new order as page ids. newIndex is a position in the list
// as it was before the page was taken out, and the list's size stands for the end.
void DigitalAlbumPage::reorderPages(const DigitalAlbumEntity& album, int oldIndex, int newIndex) {
  if (oldIndex == newIndex) return;
  DigitalAlbumEntity current = album;
  if (bloc_) {
    // The strip's card may hold an older copy than the holder, so the newest order is taken when
    // the holder is in the Loaded state. In other states, or when the album is not in the list,
    // the card's copy is used.
    if (const auto* loaded = bloc_->state().as<State::Loaded>()) {
      for (const DigitalAlbumEntity& a : loaded->albums)
        if (a.id == album.id) current = a;
    }
  }
  std::vector<AlbumPageEntity> pages = current.pages.items();
  // The index came from the strip, while the list may just have been replaced by a shorter one, so
  // it is checked against the list in use. An empty list always ends here.
  if (oldIndex < 0 || oldIndex >= int(pages.size())) return;
  const AlbumPageEntity moved = pages[oldIndex];
  pages.erase(pages.begin() + oldIndex);
  // Taking the page out shifts all later ones down by one, which the target must follow. For A B C
  // D, moving 0 to 3 leaves B C D and inserts at 2: B C A D. Moving 3 to 1 needs no shift: A D B
  // C.
  const int at = std::clamp(newIndex > oldIndex ? newIndex - 1 : newIndex, 0, int(pages.size()));
  pages.insert(pages.begin() + at, moved);
  std::vector<QString> ids;
  for (const AlbumPageEntity& page : pages) ids.push_back(page.id);
  send(Event::ReorderPages{current.id, std::move(ids)});
  SnackBars::show(this, QStringLiteral("Page order updated"), AlbumColours::success, 1s);
}

void DigitalAlbumPage::showPageDetailDialog(const AlbumPageEntity& page) {
  // Numbered as the strip numbers it: its place in its album.
  int number = 0;
  // Looks the page up by id in the albums on screen. 0 means not found yet, and it also stops the
  // inner loop after a hit, so later cards change nothing. If the page is on no card, its stored
  // order is used.
  for (AlbumCard* card : cards()) {
    const AlbumPageList& pages = card->album().pages;
    for (std::size_t i = 0; i < pages.size() && number == 0; ++i)
      if (pages[i].id == page.id) number = int(i) + 1;
  }
  auto* dialog = new PageDetailDialog(page, number > 0 ? number : int(page.order), isMobile(), this);
  dialog->open();
}

// Only ids are captured for the confirm step. The page reference belongs to the strip that emitted
// it, and that may be gone by the time the user confirms.
void DigitalAlbumPage::removePageFromAlbum(const QString& albumId, const AlbumPageEntity& page) {
  QPointer<DigitalAlbumPage> self(this);
  const QString pageId = page.id;
  auto* dialog = new ConfirmDialog(
      {.objectName = QStringLiteral("RemovePageDialog"),
       .title = QStringLiteral("Remove Page"),
       .icon = QStringLiteral("delete"),
       .iconColour = kDeleteRed,
       .lines = {QStringLiteral("Are you sure you want to remove this page from the album?"),
                 QStringLiteral("This action cannot be undone.")},
       .confirmLabel = QStringLiteral("Remove"),
       .confirmColour = kDeleteRed},
      [self, albumId, pageId] {
        if (!self) return;
        self->send(Event::RemovePage{albumId, pageId});
        SnackBars::show(self, QStringLiteral("Removing page..."), AlbumColours::progress);
      },
      this);
  dialog->open();
}

// Asks first, then sends the request. The page count in the text is that of the card at this
// moment, while the event names only the album, so the count is not part of the request.
void DigitalAlbumPage::generateAlbum(const DigitalAlbumEntity& album) {
  QPointer<DigitalAlbumPage> self(this);
  const QString id = album.id;
  auto* dialog = new ConfirmDialog(
      {.objectName = QStringLiteral("GenerateAlbumDialog"),
       .title = QStringLiteral("Generate Digital Album"),
       .icon = QStringLiteral("auto_awesome"),
       .iconColour = kGreen,
       .lines = {QStringLiteral("This will generate a PDF version of your digital album with ") +
                     QString::number(album.pages.size()) + QStringLiteral(" pages."),
                 QStringLiteral("This process may take a few minutes depending on the number of pages."),
                 QStringLiteral("The album status will update automatically when generation is complete.")},
       .confirmLabel = QStringLiteral("Generate"),
       .confirmColour = kGreen},
      [self, id] {
        if (!self) return;
        self->send(Event::GenerateAlbum{id});
        SnackBars::show(self, QStringLiteral("Generating album..."), AlbumColours::progress);
      },
      this);
  dialog->open();
}

// Sends the same event as generateAlbum(); only the wording differs, since here an existing PDF is
// replaced.
void DigitalAlbumPage::regenerateAlbum(const DigitalAlbumEntity& album) {
  QPointer<DigitalAlbumPage> self(this);
  const QString id = album.id;
  auto* dialog = new ConfirmDialog(
      {.objectName = QStringLiteral("RegenerateAlbumDialog"),
       .title = QStringLiteral("Regenerate Digital Album"),
       .icon = QStringLiteral("refresh"),
       .iconColour = kAccent,
       .lines = {QStringLiteral("This will regenerate the PDF with the current page order and any recent changes."),
                 QStringLiteral("The existing PDF will be replaced with a new one containing ") +
                     QString::number(album.pages.size()) + QStringLiteral(" pages."),
                 QStringLiteral("This process may take a few minutes depending on the number of pages.")},
       .confirmLabel = QStringLiteral("Regenerate"),
       .confirmColour = kAccent},
      [self, id] {
        if (!self) return;
        self->send(Event::GenerateAlbum{id});
        SnackBars::show(self, QStringLiteral("Regenerating album..."), AlbumColours::progress);
      },
      this);
  dialog->open();
}

// The callbacks hold their own copy of the album, because the dialog can stay open while the cards
// behind it are made again.
void DigitalAlbumPage::showAlbumDetails(const DigitalAlbumEntity& album) {
  QPointer<DigitalAlbumPage> self(this);
  auto* dialog = new AlbumDetailsDialog(
      album,
      [self, album] {
        if (self) self->copyPdfUrl(album);
      },
      [self, album] {
        if (self) self->shareAlbum(album);
      },
      this);
  dialog->open();
}

// Starts at once without a confirm dialog. The link and PIN arrive later as an AlbumShared state,
// which onState() hands to showShareResult().
void DigitalAlbumPage::shareAlbum(const DigitalAlbumEntity& album) {
  send(Event::ShareAlbum{album.id});
  SnackBars::show(this, QStringLiteral("Sharing album..."), AlbumColours::progress);
}

// The menu offers this only when there is a URL, but the details dialog calls it too, so the
// missing case gets its own message.
void DigitalAlbumPage::copyPdfUrl(const DigitalAlbumEntity& album) {
  if (!album.pdfUrl) {
    SnackBars::show(this, QStringLiteral("No PDF URL available"), AlbumColours::warning, 2s);
    return;
  }
  AppFunctions::copyToClipboard(*album.pdfUrl);
  SnackBars::show(this, QStringLiteral("PDF URL copied to clipboard"), AlbumColours::success, 2s);
}

void DigitalAlbumPage::deleteAlbum(const DigitalAlbumEntity& album) {
  QPointer<DigitalAlbumPage> self(this);
  const QString id = album.id;
  auto* dialog = new ConfirmDialog(
      {.objectName = QStringLiteral("DeleteAlbumDialog"),
       .title = QStringLiteral("Delete Album"),
       .icon = QStringLiteral("delete"),
       .iconColour = kDeleteRed,
       .lines = {QStringLiteral("Are you sure you want to delete '") + album.name +
                 QStringLiteral("'? This action cannot be undone.")},
       .confirmLabel = QStringLiteral("Delete"),
       .confirmColour = kDeleteRed},
      [self, id] {
        if (!self) return;
        self->send(Event::DeleteAlbum{id});
        SnackBars::show(self, QStringLiteral("Deleting album..."), AlbumColours::progress);
        // Asks for a fresh list half a second after the deletion was sent. The plain page pointer
        // is used only after later() has found the page still alive, and the destructor cancels
        // the timer if the page goes first.
        self->later(500ms, [page = self.data()] { page->send(Event::Refresh{page->project_.id}); });
      },
      this);
  dialog->open();
}

void DigitalAlbumPage::showErrorDialog(const QString& title, const QString& message) {
  auto* dialog = new AlbumErrorDialog(title, message, this);
  dialog->open();
}

}  // namespace tarnovella
