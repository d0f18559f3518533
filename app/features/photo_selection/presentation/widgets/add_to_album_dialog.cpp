/*
 * Shows the digital albums of a project so that a tap sends the picked photos into one of them,
 * and shows how far that transfer has come. The list dialog makes its own album state holder,
 * listens to it, draws the present state and then sends the start event; the states that follow
 * replace the body under a header that stays. A tap builds a run from the section, the dialog, the
 * photo selection of that moment and the tapped album, and the run then lives by itself. The
 * progress dialog does none of the work: it redraws from the records pushed into the channel it
 * follows.
 */
#include "features/photo_selection/presentation/widgets/add_to_album_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/bloc/dev_log.h"
#include "core/di/service_locator.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/spinner.h"
#include "core/widgets/transparent_scroll.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/photo_selection/presentation/widgets/customer_picks.h"

namespace tarnovella {
namespace {

// Teal marks the headers, the rings and a shared album; green, orange and grey are the other album
// statuses, and red is the load failure.
const QColor kTeal(0x1A, 0xBC, 0x9C);
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kRed(0xE5, 0x73, 0x73);
const QColor kGrey(0x9E, 0x9E, 0x9E);

// How a tile tells an album's status. The one colour serves the icon, the box behind it and the
// chip, so these cannot drift apart.
struct StatusLook {
  QString icon;
  QColor colour;
  QString chip;
};

// The switch has no default branch, so a compiler that warns about unhandled enumerators points
// here when a status is added.
StatusLook lookOf(AlbumStatus status) {
  switch (status) {
    case AlbumStatus::draft: return {QStringLiteral("mode_edit_outline"), kGrey, QStringLiteral("DRAFT")};
    case AlbumStatus::generating: return {QStringLiteral("autorenew"), kOrange, QStringLiteral("GENERATING")};
    case AlbumStatus::ready: return {QStringLiteral("check_circle_outline"), kGreen, QStringLiteral("READY")};
    case AlbumStatus::shared: return {QStringLiteral("share"), kTeal, QStringLiteral("SHARED")};
  }
  // Reached for a value outside the enumerators, which is drawn as a draft; it also gives the
  // function a result on every path.
  return {QStringLiteral("mode_edit_outline"), kGrey, QStringLiteral("DRAFT")};
}

// Builds the colour text a Qt style sheet takes, with alpha from 0 to 255. For kRed and 38 it
// gives "rgba(229, 115, 115, 38)", about 15 percent opaque.
QString tint(const QColor& colour, int alpha) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  // The mouse passes through to the widget underneath, so a press on an icon inside a tile is a
  // press on the tile.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// The album state holder of the dialog: a second instance over the application's album store and rules.
std::shared_ptr<DigitalAlbumBloc> makeAlbumBloc() {
  ServiceLocator& sl = container::sl();
  return std::make_shared<DigitalAlbumBloc>(sl.get<DigitalAlbumRepository>(), sl.get<CreateDigitalAlbumUsecase>(),
                                            sl.get<GetDigitalAlbumUsecase>(), sl.get<AddPageToAlbumUsecase>(),
                                            sl.get<GenerateDigitalAlbumUsecase>(), sl.get<ShareDigitalAlbumUsecase>());
}

}  // namespace

// The parent is the section's window, not the section itself; a null section gives a dialog
// without a parent. QDialog::open() does not wait, so code after it cannot count on a choice
// having been made.
void showAddToAlbumDialog(QWidget* section) {
  auto* dialog = new AddToAlbumDialog(section, section ? section->window() : nullptr);
  dialog->open();
}

// --- the album dialog ---

AddToAlbumDialog::AddToAlbumDialog(QWidget* section, QWidget* parent, PhotoSelectionSource photoSelection)
    : PicksDialog(QStringLiteral("AddToAlbumDialog"), true, parent),
      section_(section),
      photoSelection_(std::move(photoSelection)) {
  setWindowTitle(QStringLiteral("Add to Digital Album"));
  setFixedWidth(380);
  setMaximumHeight(450);
  // The column and the header must be in place before the first render(), because setBody() adds
  // the body to this column, below what it already holds.
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(18, 16, 12, 16);
  column_->setSpacing(12);
  column_->addWidget(makeHeader(QStringLiteral("photo_library"), kTeal, QStringLiteral("Add to Digital Album"), 16,
                                QStringLiteral("Select an album to add your photos"), 11, true, &closeButton_));

  auto* scope = new BlocScope(this);
  scope->provide<DigitalAlbumBloc>(makeAlbumBloc);
  albumBloc_ = scope->get<DigitalAlbumBloc>();
  // Closed as the dialog closes, not only once it is deleted: a run that is still uploading then sends no page.
  connect(this, &QDialog::finished, this, [bloc = albumBloc_] { bloc->close(); });
  // Listening starts before the start event is sent, so the changes it causes are seen. The direct
  // render() after it draws the state that holds already and gives the dialog a body at once.
  albumBloc_->listen(this, [this](const DigitalAlbumState& state) { render(state); });
  render(albumBloc_->state());

  // Just the project id is taken from the picks here; the picked paths are read again at a tap, so
  // a selection changed in between counts.
  albumBloc_->add(DigitalAlbumEvent::Started{customerPicksOf(currentPhotoSelection()).projectId});
}

// A given source wins over the lookup from the section. The section is held by a guarded pointer,
// so once it is gone, or when no holder is found above it, the answer is the initial state.
PhotoSelectionState AddToAlbumDialog::currentPhotoSelection() const {
  if (photoSelection_) return photoSelection_();
  if (section_)
    if (const auto bloc = findBlocOrNull<PhotoSelectionBloc>(section_)) return bloc->state();
  return PhotoSelectionState::Initial{};
}

// Finds the tile by the object name that buildAlbumSelectionList() gives it, "album_" and the
// album's id, so both places must change together.
QPushButton* AddToAlbumDialog::tile(const QString& albumId) const {
  return findChild<QPushButton*>(QStringLiteral("album_") + albumId);
}

std::shared_ptr<AddToAlbumRun> AddToAlbumDialog::addFilesToAlbum(const DigitalAlbumEntity& album) {
  // The selection is read once, at this point, and handed to the run, which works from that
  // reading to its end.
  auto run = std::make_shared<AddToAlbumRun>(section_.data(), this, currentPhotoSelection(), albumBloc_, album);
  (void)run->run();  // it holds itself until it ends
  // The caller may drop the pointer, as the tile's click does, without ending the run.
  return run;
}

// Initial, Loading and Failed have their own branches; the generic one takes the rest and
// dereferences state.albums() without a test. A new state that carries no albums therefore needs a
// branch of its own. A page stored by a run also comes through here and redraws the list.
void AddToAlbumDialog::render(const DigitalAlbumState& state) {
  state.when(
      [this](const DigitalAlbumState::Initial&) { setBody(buildLoadingState(), QStringLiteral("loading")); },
      [this](const DigitalAlbumState::Loading&) { setBody(buildLoadingState(), QStringLiteral("loading")); },
      [this](const DigitalAlbumState::Failed& s) { setBody(buildErrorState(s.message), QStringLiteral("error")); },
      [this, &state](const auto&) {
        const DigitalAlbumList& albums = *state.albums();
        setBody(buildAlbumSelectionList(albums), albums.empty() ? QStringLiteral("empty") : QStringLiteral("list"));
      });
}

void AddToAlbumDialog::setBody(QWidget* body, const QString& view) {
  if (body_) {
    // The old body stays a child of the dialog until the event loop deletes it, so it is taken out
    // of the layout and hidden first. deleteLater() also means that a body replaced while one of
    // its tiles is still handling a click is not destroyed under that handler.
    column_->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
  }
  body_ = body;
  view_ = view;
  column_->addWidget(body_, 1);
}

QWidget* AddToAlbumDialog::buildLoadingState() {
  auto* view = new QWidget(this);
  // Keeps the dialog from shrinking to the height of the ring and its one line; the stretches
  // above and below centre them.
  view->setMinimumHeight(140);
  auto* column = new QVBoxLayout(view);
  column->setSpacing(12);
  column->addStretch();
  auto* ring = new Spinner(24, 2, kTeal, view);
  column->addWidget(ring, 0, Qt::AlignHCenter);
  column->addWidget(
      new NormalText(QStringLiteral("Loading albums..."), 12, QFont::Normal, AppColors::secondaryText, true, 1, view));
  column->addStretch();
  return view;
}

QWidget* AddToAlbumDialog::buildErrorState(const QString& message) {
  auto* view = new QWidget(this);
  view->setMinimumHeight(160);
  auto* column = new QVBoxLayout(view);
  column->setSpacing(8);
  column->addStretch();
  auto* box = new QLabel(view);
  box->setFixedSize(56, 56);
  box->setAlignment(Qt::AlignCenter);
  box->setPixmap(MaterialIcons::pixmap(QStringLiteral("error_outline"), 32, kRed));
  box->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 12px;").arg(tint(kRed, 38)));
  column->addWidget(box, 0, Qt::AlignHCenter);
  auto* title = new NormalText(QStringLiteral("Failed to load albums"), 14, QFont::DemiBold, kRed, true, 1, view);
  title->setObjectName(QStringLiteral("errorTitle"));
  column->addWidget(title);
  auto* text = new NormalText(message, 11, QFont::Normal, AppColors::secondaryText, true, 4, view);
  text->setObjectName(QStringLiteral("errorMessage"));
  column->addWidget(text);
  column->addStretch();
  return view;
}

// Gives either the empty notice or the scrolling list. render() picks the view's name by the same
// empty() test, so the two must stay in step.
QWidget* AddToAlbumDialog::buildAlbumSelectionList(const DigitalAlbumList& albums) {
  if (albums.empty()) {
    auto* view = new QWidget(this);
    view->setMinimumHeight(160);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(8);
    column->addStretch();
    column->addWidget(iconLabel(QStringLiteral("photo_library"), 48, AppColors::mutedText, view), 0, Qt::AlignHCenter);
    auto* title = new NormalText(QStringLiteral("No digital albums found"), 14, QFont::DemiBold, AppColors::mainText,
                                 true, 1, view);
    title->setObjectName(QStringLiteral("emptyTitle"));
    column->addWidget(title);
    column->addWidget(new NormalText(QStringLiteral("Create a digital album first to add photos"), 12, QFont::Normal,
                                     AppColors::secondaryText, true, 2, view));
    column->addStretch();
    return view;
  }
  auto* scroll = transparentScrollArea(
      this, QStringLiteral("QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
                           "QScrollBar::handle:vertical { background: #4A4A4A; border-radius: 3px; min-height: 24px; }"
                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                           "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
  // As tall as the tiles need, up to the dialog's limit; the rest scrolls.
  scroll->setMinimumHeight(std::min(int(albums.size()) * 72, 340));
  auto* list = new QWidget(scroll);
  list->setObjectName(QStringLiteral("albumList"));
  // The selector names this one widget, so the transparent background does not spread to the tiles
  // inside it.
  list->setStyleSheet(QStringLiteral("QWidget#albumList { background: transparent; }"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 6, 0);
  column->setSpacing(8);
  for (const DigitalAlbumEntity& album : albums) {
    const StatusLook look = lookOf(album.status);
    auto* tile = new QPushButton(list);
    tile->setObjectName(QStringLiteral("album_") + album.id);
    tile->setCursor(Qt::PointingHandCursor);
    // A push button's size hint goes by its own text and icon, not by a layout placed in it, so
    // the height must be set for the two rows to fit. The 72 in the list's height above depends on
    // it.
    tile->setFixedHeight(64);
    tile->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #333333; border: 1px solid #3A3A3A; border-radius: 10px; }"
                       "QPushButton:hover { border-color: #1ABC9C; }"));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    auto* icon = new QLabel(tile);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(MaterialIcons::pixmap(look.icon, 22, look.colour));
    icon->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 8px;").arg(tint(look.colour, 40)));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = new NormalText(album.name, 12, QFont::DemiBold, AppColors::mainText, false, 1, tile);
    name->setObjectName(QStringLiteral("albumName"));
    // As with the icons, the labels let the mouse through, so hover and click work over the whole
    // tile.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    auto* facts = new QHBoxLayout;
    facts->setSpacing(4);
    facts->addWidget(iconLabel(QStringLiteral("photo"), 12, AppColors::mutedText, tile));
    auto* pages = new NormalText(QString::number(album.pages.size()) + QStringLiteral(" pages"), 11, QFont::Normal,
                                 AppColors::secondaryText, false, 1, tile);
    pages->setObjectName(QStringLiteral("pageCount"));
    pages->setAttribute(Qt::WA_TransparentForMouseEvents);
    facts->addWidget(pages);
    facts->addSpacing(6);
    auto* chip = new QLabel(look.chip, tile);
    chip->setObjectName(QStringLiteral("statusChip"));
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; font-size: 9px; font-weight: 600;"
                                       "  border-radius: 6px; padding: 1px 6px; }")
                            .arg(look.colour.name(), tint(look.colour, 40)));
    facts->addWidget(chip);
    facts->addStretch();
    texts->addLayout(facts);
    row->addLayout(texts, 1);
    row->addWidget(iconLabel(QStringLiteral("arrow_forward_ios"), 14, AppColors::mutedText, tile));
    // The album is captured by value, so a click does not depend on the state the list was drawn
    // from. The run then compares the picks with the pages of this copy.
    connect(tile, &QPushButton::clicked, this, [this, album] { (void)addFilesToAlbum(album); });
    column->addWidget(tile);
  }
  column->addStretch();
  // Handed over with its layout already set, as QScrollArea requires; the scroll area owns the
  // list from here on.
  scroll->setWidget(list);
  return scroll;
}

// --- the progress dialog ---

AlbumUploadProgressDialog::AlbumUploadProgressDialog(const AlbumUploadProgress& initial, QWidget* parent)
    : PicksDialog(QStringLiteral("AlbumUploadProgressDialog"), false, parent) {
  setWindowTitle(QStringLiteral("Adding to album"));
  setFixedWidth(340);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 22);
  column->setSpacing(10);
  addProgressLines(column, kTeal, 2, progressView_);
  // Made between the progress lines and the counts row because the column shows its parts in the
  // order of adding; lines() reports them in that same order.
  totals_ = new NormalText(QString(), 11, QFont::Normal, AppColors::mutedText, true, 2, this);
  totals_->setObjectName(QStringLiteral("totals"));
  column->addWidget(totals_);
  addCountsRow(column, 16, progressView_);
  // Comes last, since draw() writes into the labels made above.
  draw(initial);
}

void AlbumUploadProgressDialog::follow(ProgressChannel<AlbumUploadProgress>& channel) {
  // The subscription is a member because its callback uses this dialog. Following another channel
  // replaces the former subscription.
  subscription_ = channel.listen([this](const AlbumUploadProgress& record) { draw(record); });
}

void AlbumUploadProgressDialog::draw(const AlbumUploadProgress& record) {
  record_ = record;
  progressView_.draw(record.current, record.total, record.status, record.successCount, record.failCount);
  // Shown when some picks were left out: 6 to add out of 10 shows the line, 10 out of 10 hides it.
  totals_->setVisible(record.total < record.totalFiles);
  totals_->setText(QStringLiteral("Total files: %1 | Already in album: %2 | Adding: %3")
                       .arg(record.totalFiles)
                       .arg(record.existingFiles)
                       .arg(record.total));
  // The totals line comes and goes and the texts change length, so the dialog is fitted again
  // after each record.
  adjustSize();
}

QStringList AlbumUploadProgressDialog::lines() const {
  QStringList lines = progressView_.headLines();
  // isHidden() asks about the label's own flag. isVisible() would also be false while the dialog
  // itself is not on screen, and the line would be missing from the answer.
  if (!totals_->isHidden()) lines << totals_->text();
  return lines << progressView_.countLines();
}

}  // namespace tarnovella
