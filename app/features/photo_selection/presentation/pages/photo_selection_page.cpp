/*
 * Builds the photo selection page: a header with the project's name, sync counts and share
 * buttons, above one section for raw files and one for the client's picks. The constructor makes
 * the header at once and queues the sections as small steps, so their pointers are set only when
 * their step has run. The first show connects the page to its bloc; from then on states pass
 * through render, which keeps the project in record_ for the reload and copy buttons. A change of
 * window width goes through applyWidth, which rearranges the page and renders the current state
 * again.
 */
#include "features/photo_selection/presentation/pages/photo_selection_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <set>

#include "core/config/app_config.h"
#include "core/services/app_functions.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/unreadable_notice.h"
#include "core/widgets/wrap_layout.h"
#include "features/photo_selection/presentation/widgets/customer_picked_files_section.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"
#include "features/photo_selection/presentation/widgets/raw_files_section.h"

namespace tarnovella {
namespace {

namespace ui = photo_selection_ui;
using State = PhotoSelectionState;
using Event = PhotoSelectionEvent;

// The label is named after its icon, so "folder" gives "icon_folder", and fixed to a square of the
// pixmap's size so that no layout stretches it. The parent owns it.
QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("icon_") + name);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  return label;
}

// Changes a copy of the widget's current font, so weight and family stay as they were.
void setPixelSize(QWidget* widget, int size) {
  QFont font = widget->font();
  font.setPixelSize(size);
  widget->setFont(font);
}

// Positions in chips_, from 0 for the total to 3 for the selection. They hold only while
// buildHeader makes the chips in this same order.
enum Chip { kTotal, kUnsynced, kSynced, kSelected };

// Between two steps of making the page: the window's own events and paints come in between.
constexpr int kBuildStepGapMs = 2;

}  // namespace

// The order matters: applyWidth restyles the title, the name and both share buttons and turns
// work_, so header and work_ must exist before its first call.
PhotoSelectionPage::PhotoSelectionPage(ProjectEntity project, QWidget* parent)
    : QWidget(parent), project_(std::move(project)), steps_(this, kBuildStepGapMs) {
  setObjectName(QStringLiteral("PhotoSelectionPage"));
  // A plain child widget paints its palette's window colour only with this set.
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, ui::colours::page);
  setPalette(background);
  // The page scrolls only when the window is too short for the sections' least heights; otherwise its
  // content is exactly as high as the view.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // No style sheet here: one on an ancestor would restyle every button and text of the page.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("photoSelectionScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  outer->addWidget(scroll_);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("photoSelectionContent"));
  scroll_->setWidget(content_);
  // Both must come after setWidget, which turns the content's background filling on. Unfilled, the
  // two let the page's own colour show through.
  scroll_->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  // Everything is made in its place: a widget moved into the page later is polished again, and its style
  // sheet's sizes would replace those set on it here.
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(12, 12, 12, 12);
  column_->setSpacing(0);
  header_ = buildHeader();
  column_->addWidget(header_);
  // This spacer is item 1 of the column, and render finds it by that index. Anything inserted
  // before it would break the lookup.
  column_->addSpacing(12);
  work_ = new QBoxLayout(QBoxLayout::LeftToRight);
  work_->setSpacing(8);
  column_->addLayout(work_, 1);
  header_->hide();
  widthWatch_ = new ui::WindowWidthWatch(this, [this](int width) { applyWidth(width); });
  // Called by hand for the width at hand, without waiting for a change. No section is made yet,
  // and applySectionPolicies skips those.
  applyWidth(widthWatch_->width());

  // The sections, hidden and polished while they are made a part at a time, then shown one at a time: a part that
  // is shown for the first time is polished and laid out in the same turn, which together is more than a frame's
  // time.
  steps_.add([this] {
    raw_ = new RawFilesSection(content_, RawFilesSection::InSteps{});
    raw_->hide();
    raw_->ensurePolished();
    // Index 0 puts the raw files first, left or on top depending on the direction; the picks are
    // appended after them.
    work_->insertWidget(0, raw_, 1);
    applySectionPolicies();
  });
  steps_.addWhile([this] { return raw_->buildNext(); });
  steps_.add([this] {
    picked_ = new CustomerPickedFilesSection(content_, CustomerPickedFilesSection::InSteps{});
    picked_->hide();
    picked_->ensurePolished();
    work_->addWidget(picked_, 1);
    applySectionPolicies();
  });
  steps_.addWhile([this] { return picked_->buildNext(); });
  // Each section draws the holder's state while still hidden, then shows it: showing is its own step, since
  // the first paint of a screenful of tiles takes a frame's time by itself.
  steps_.add([this] { raw_->start(); });
  steps_.add([this] { raw_->show(); });
  steps_.add([this] { picked_->start(); });
  steps_.add([this] { picked_->show(); });
  steps_.start();
}

// The section is made by a queued step, so the remaining steps are finished before the pointer is
// handed out. A caller early in the page's life therefore pays for the whole build at once.
RawFilesSection* PhotoSelectionPage::rawFilesSection() {
  steps_.finish();
  return raw_;
}

// Finishes the queue for the same reason; picked_ is set even later than raw_.
CustomerPickedFilesSection* PhotoSelectionPage::customerPickedSection() {
  steps_.finish();
  return picked_;
}

// For the id p1 the path is /app/projects/p1/photo-selection. The slash after the base is added
// here, so a base that ended in one would give two.
QString PhotoSelectionPage::clientLink(const QString& projectId) {
  return AppConfig::webAppBaseUrl() + QStringLiteral("/app/projects/") + projectId + QStringLiteral("/photo-selection");
}

// Makes the widgets that render and applyWidth later fill and resize, and stores them in members.
// It is meant to run once: a second run would append four more chips behind the first ones.
QFrame* PhotoSelectionPage::buildHeader() {
  auto* header = new QFrame(content_);
  header->setObjectName(QStringLiteral("photoSelectionHeader"));
  // The rule names the frame by its object name because QLabel is a QFrame too: a bare QFrame rule
  // would draw the border and background around the labels inside as well.
  header->setStyleSheet(
      QStringLiteral("QFrame#photoSelectionHeader { background-color: #2A2A2A;"
                     "  border: 1px solid #3A3A3A; border-radius: 12px; }"));
  auto* columns = new QHBoxLayout(header);
  columns->setContentsMargins(16, 12, 16, 12);
  columns->setSpacing(16);

  auto* left = new QHBoxLayout;
  left->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  title_ = new NormalText(QStringLiteral("Photo Selection"), 16, 600, ui::colours::text, false, 1, header);
  // Keeps the title whole when the row gets tight. The width is measured at 16 px, so the smaller
  // narrow title fits in it as well.
  title_->setMinimumWidth(title_->sizeHint().width());
  titles->addWidget(title_);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(4);
  nameRow->addWidget(iconLabel(QStringLiteral("folder"), 14, ui::colours::secondary, header), 0, Qt::AlignVCenter);
  name_ = new NormalText(QString(), 12, QFont::Normal, ui::colours::secondary, false, 1, header);
  name_->setObjectName(QStringLiteral("recordName"));
  nameRow->addWidget(name_, 1, Qt::AlignVCenter);
  titles->addLayout(nameRow);
  unreadable_ = new UnreadableNotice(QStringLiteral("file"), QStringLiteral("files"), header);
  titles->addWidget(unreadable_);
  left->addLayout(titles, 0);

  syncPanel_ = new QWidget(header);
  syncPanel_->setObjectName(QStringLiteral("syncStatusPanel"));
  auto* panel = new QVBoxLayout(syncPanel_);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(4);
  auto* label = new QHBoxLayout;
  label->setSpacing(4);
  label->addWidget(iconLabel(QStringLiteral("sync"), 12, ui::colours::secondary, syncPanel_), 0, Qt::AlignVCenter);
  label->addWidget(new NormalText(QStringLiteral("Sync Status"), 11, 500, ui::colours::secondary, false, 1, syncPanel_),
                   0, Qt::AlignVCenter);
  label->addStretch(1);
  panel->addLayout(label);
  auto* chipRow = new QWidget(syncPanel_);
  auto* wrap = new WrapLayout(chipRow, 3, 3);
  const auto chip = [&](const QColor& colour, const QColor& background) {
    auto* c = new QLabel(chipRow);
    c->setObjectName(QStringLiteral("syncChip"));
    c->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 8px;"
                                    "  padding: 1px 6px; font-size: 10px; font-weight: 600; }")
                         .arg(ui::cssColour(colour), ui::cssColour(background)));
    wrap->addWidget(c);
    chips_.push_back(c);
  };
  // Made in the order of the Chip values: total, unsynced, synced, selected. They stay without
  // text until render fills them.
  chip(ui::colours::secondary, ui::withAlpha(ui::colours::disabled, 0.2));
  chip(ui::colours::unsynced, ui::withAlpha(ui::colours::unsynced, 0.1));
  chip(ui::colours::synced, ui::withAlpha(ui::colours::synced, 0.1));
  chip(ui::colours::accent, ui::withAlpha(ui::colours::accent, 0.1));
  panel->addWidget(chipRow);
  left->addWidget(syncPanel_, 1);

  reload_ = new QToolButton(header);
  reload_->setObjectName(QStringLiteral("reloadButton"));
  reload_->setToolTip(QStringLiteral("Reload"));
  reload_->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), 20, ui::colours::text));
  reload_->setIconSize(QSize(20, 20));
  reload_->setCursor(Qt::PointingHandCursor);
  // The hover alpha is out of 255, so 26 is about a tenth of full white.
  reload_->setStyleSheet(
      QStringLiteral("QToolButton { background: transparent; border: none; padding: 6px;"
                     "  border-radius: 6px; }"
                     "QToolButton:hover { background: rgba(255, 255, 255, 26); }"));
  connect(reload_, &QToolButton::clicked, this, [this] {
    // Sends the same event as the first start, but with the id of the project last drawn. Until a
    // data state has arrived there is none, and a click does nothing.
    if (record_) send(Event::Started{record_->id});
  });
  left->addWidget(reload_, 0, Qt::AlignVCenter);
  columns->addLayout(left, 1);

  auto* right = new QWidget(header);
  right->setObjectName(QStringLiteral("shareButtons"));
  auto* shares = new WrapLayout(right, 8, 6);
  shares->setAlignEnd(true);
  copyLink_ = buildShareButton(right, QStringLiteral("Share this link with your client"), QStringLiteral("link"),
                               QStringLiteral("Copy Client Link"));
  copyLink_->setObjectName(QStringLiteral("copyClientLinkButton"));
  connect(copyLink_, &QPushButton::clicked, this, &PhotoSelectionPage::copyClientLink);
  shares->addWidget(copyLink_);
  // Only the prefix for now: render writes the whole line once the project's PIN is known.
  copyPin_ = buildShareButton(right, QStringLiteral("PIN: "), QStringLiteral("key"), QStringLiteral("Copy Access PIN"));
  copyPin_->setObjectName(QStringLiteral("copyAccessPinButton"));
  connect(copyPin_, &QPushButton::clicked, this, &PhotoSelectionPage::copyAccessPin);
  shares->addWidget(copyPin_);
  right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The same stretch as the left side, so the two share the header's width evenly as far as their
  // least widths allow.
  columns->addWidget(right, 1);
  return header;
}

// A push button with a layout of its own, since a button's built-in text and icon cannot show two
// lines of different sizes. The parts get object names, by which styleShareButton, render and
// pinLine find them again.
QPushButton* PhotoSelectionPage::buildShareButton(QWidget* parent, const QString& subtitle, const QString& icon,
                                                  const QString& title) {
  auto* button = new QPushButton(parent);
  // Kept on the button so that styleShareButton can draw the icon anew at another size.
  button->setProperty("shareIcon", icon);
  auto* column = new QVBoxLayout(button);
  column->setContentsMargins(8, 6, 8, 6);
  column->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addStretch(1);
  auto* iconView = new QLabel(button);
  iconView->setObjectName(QStringLiteral("shareIcon"));
  // Like the two texts below, the icon lets the mouse through, so that hover, press and click
  // reach the button under it.
  iconView->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(iconView);
  auto* titleView = new NormalText(title, 11, 600, QColor(Qt::white), true, 1, button);
  titleView->setObjectName(QStringLiteral("shareTitle"));
  titleView->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(titleView);
  row->addStretch(1);
  column->addLayout(row);
  auto* line = new NormalText(subtitle, 9, QFont::Normal, QColor(255, 255, 255, 204), true, 1, button);
  line->setObjectName(QStringLiteral("shareLine"));
  line->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(line);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: #1ABC9C; border: none; border-radius: 8px; }"
                                       "QPushButton:hover { background-color: %1; }"
                                       "QPushButton:pressed { background-color: %2; }")
                            .arg(ui::cssColour(QColor(0x3C, 0xC6, 0xAA)), ui::cssColour(QColor(0x5F, 0xD0, 0xB9))));
  // Comes last, as it looks up the icon and both texts without a null check and measures the
  // finished layout.
  styleShareButton(button, false);
  return button;
}

// Sets everything that differs between the two forms, so it can be called again and again in
// either direction without traces of the form before.
void PhotoSelectionPage::styleShareButton(QPushButton* button, bool narrow) {
  // Polished first: polishing a widget with a style sheet of its own sets its least size again, over the one
  // set here (the page's widgets are polished when the scroll area first shows them).
  button->ensurePolished();
  auto* icon = button->findChild<QLabel*>(QStringLiteral("shareIcon"));
  const int iconSize = narrow ? 12 : 14;
  icon->setPixmap(MaterialIcons::pixmap(button->property("shareIcon").toString(), iconSize, Qt::white));
  icon->setFixedSize(iconSize, iconSize);
  setPixelSize(button->findChild<NormalText*>(QStringLiteral("shareTitle")), narrow ? 10 : 11);
  setPixelSize(button->findChild<NormalText*>(QStringLiteral("shareLine")), narrow ? 8 : 9);
  // Read after the icon and fonts have their new sizes; measured earlier, the height would belong
  // to the previous form.
  const int height = button->layout()->sizeHint().height();
  if (narrow) {
    // The whole width of the header's right column.
    button->setMinimumWidth(0);
    // Lifts the 160 px limit that the wide form's setFixedSize leaves behind; without this the
    // Expanding policy could not widen the button.
    button->setMaximumWidth(QWIDGETSIZE_MAX);
    button->setFixedHeight(height);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFixedSize(160, height);
  }
}

// The bloc is looked up on the first show and not in the constructor. Later shows, as after hiding
// the page, find started_ set and do not subscribe again.
void PhotoSelectionPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!started_) start();
}

void PhotoSelectionPage::start() {
  // Set before the lookup, so a page that finds no bloc does not try again on its next show. It
  // then stays without data, and send drops its events.
  started_ = true;
  bloc_ = findBlocOrNull<PhotoSelectionBloc>(this);
  if (!bloc_) return;
  subscription_ = bloc_->listen(this, [this](const State& state) { render(state); });
  // Draws the state the bloc already holds, so the page need not wait for the next change.
  render(bloc_->state());
  // The id comes from the project given to the constructor, as record_ may still be empty.
  send(Event::Started{project_.id});
}

void PhotoSelectionPage::send(PhotoSelectionEvent event) {
  if (bloc_) bloc_->add(std::move(event));
}

// Only a data state fills the page. Any other hides the header and closes the gap under it, while
// record_ and the texts keep their last values until data comes again.
void PhotoSelectionPage::render(const PhotoSelectionState& state) {
  const auto* data = state.as<State::Data>();
  header_->setVisible(data != nullptr);
  // Only a change of the gap lays the page out again: a sync publishes several states a file.
  if (QLayoutItem* gap = column_->itemAt(1); gap && gap->spacerItem()) {
    // With data the gap is 12, or 8 in a narrow window; without data it is 0, so the hidden header
    // leaves no empty strip.
    const int height = data ? (narrow_ ? 8 : 12) : 0;
    if (gap->spacerItem()->sizeHint().height() != height) {
      gap->spacerItem()->changeSize(0, height, QSizePolicy::Fixed, QSizePolicy::Fixed);
      // A spacer's changed size takes effect only once its layout is invalidated.
      column_->invalidate();
    }
  }
  if (!data) return;
  record_ = data->project;
  name_->setText(data->project.name);
  unreadable_->setCount(data->project.unreadableNodes);
  copyPin_->findChild<NormalText*>(QStringLiteral("shareLine"))->setText(QStringLiteral("PIN: ") + data->project.pin);

  const ui::SyncSets& sets = ui::syncSetsOf(*data->project.rawFiles, *data->project.remoteFiles);
  const int total = int(sets.raw.size());
  // Without raw files the panel is hidden and the chips keep their old texts, which is why chips()
  // asks about the panel first.
  syncPanel_->setVisible(total > 0);
  if (total == 0) return;
  const int unsynced = sets.unsyncedCount();
  const int synced = int(sets.synced.size());
  const int selected = int(data->selectedFileIds.size());
  chips_[kTotal]->setText(QString::number(total) + QStringLiteral(" total"));
  chips_[kUnsynced]->setText(QString::number(unsynced) + QStringLiteral(" unsynced"));
  // A count of zero hides its chip instead of showing "0 unsynced"; the same goes for synced and
  // selected. The total needs no such test, as it is above zero here.
  chips_[kUnsynced]->setVisible(unsynced > 0);
  chips_[kSynced]->setText(QString::number(synced) + QStringLiteral(" synced"));
  chips_[kSynced]->setVisible(synced > 0);
  chips_[kSelected]->setText(QString::number(selected) + QStringLiteral(" selected"));
  chips_[kSelected]->setVisible(selected > 0);
}

void PhotoSelectionPage::applyWidth(int windowWidth) {
  const ui::WidthClass width = ui::widthClassOf(windowWidth);
  // Set before the calls below, since applySectionPolicies and render read it.
  narrow_ = width == ui::WidthClass::narrow;
  work_->setDirection(narrow_ ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  applySectionPolicies();
  // Only the medium width has the smaller gap of 6; narrow and wide both use 8.
  work_->setSpacing(width == ui::WidthClass::medium ? 6 : 8);
  setPixelSize(title_, narrow_ ? 14 : 16);
  setPixelSize(name_, narrow_ ? 11 : 12);
  styleShareButton(copyLink_, narrow_);
  styleShareButton(copyPin_, narrow_);
  // The gap under the header depends on narrow_, so the current state is drawn again. Before the
  // first show there is no bloc, and start() renders later.
  if (bloc_) render(bloc_->state());
}

void PhotoSelectionPage::applySectionPolicies() {
  // Each section takes exactly half, whatever its contents would like: along the split their size hints are
  // ignored (the least height a section needs still holds; the page scrolls below it).
  QSizePolicy half = narrow_ ? QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored)
                             : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  // A section still hidden while the page is made keeps its half: showing it moves nothing else.
  half.setRetainSizeWhenHidden(true);
  // Either section may still be null while the steps run. The step that makes a section calls this
  // again, so it gets its half then.
  for (QWidget* section : {static_cast<QWidget*>(raw_), static_cast<QWidget*>(picked_)})
    if (section) section->setSizePolicy(half);
}

void PhotoSelectionPage::copyClientLink() {
  if (!record_) return;
  AppFunctions::copyToClipboard(clientLink(record_->id));
  AppFunctions::showToast(QStringLiteral("Client link copied to clipboard"));
}

void PhotoSelectionPage::copyAccessPin() {
  // Nothing is copied before the first data state. After it the bare PIN is taken from the record,
  // not the button's line with its prefix.
  if (!record_) return;
  AppFunctions::copyToClipboard(record_->pin);
  AppFunctions::showToast(QStringLiteral("Access PIN copied to clipboard"));
}

QString PhotoSelectionPage::recordName() const { return name_->text(); }

// Gives the line as drawn, with the "PIN: " prefix.
QString PhotoSelectionPage::pinLine() const {
  return copyPin_->findChild<NormalText*>(QStringLiteral("shareLine"))->text();
}

// The texts of the chips on show, in their order in the row. isHidden asks about each widget's own
// flag, so the answer also holds while the page itself is not on screen; isVisible would then be
// false for all of them.
QStringList PhotoSelectionPage::chips() const {
  QStringList out;
  if (syncPanel_->isHidden() || header_->isHidden()) return out;
  for (QLabel* chip : chips_)
    if (!chip->isHidden()) out << chip->text();
  return out;
}

// The header is asked as well, because hiding it leaves the panel's own flag unchanged.
bool PhotoSelectionPage::syncPanelShown() const { return !header_->isHidden() && !syncPanel_->isHidden(); }

// Read from the layout itself, so it tells the arrangement in use and not just the value of
// narrow_.
bool PhotoSelectionPage::sectionsStacked() const { return work_->direction() == QBoxLayout::TopToBottom; }

int PhotoSelectionPage::sectionGap() const { return work_->spacing(); }

}  // namespace tarnovella
