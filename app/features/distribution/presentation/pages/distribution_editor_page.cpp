/*
 * Shows one distribution and lets the user edit its texts, upload, pick and delete photos, publish
 * it and copy its share link. Control runs in a loop: clicks and typing become events passed
 * through send() to the bloc, and each state that comes back is drawn by render(), which switches
 * between the loading, error and loaded views. The widgets are built once in the constructor and
 * only updated afterwards; the bloc is looked up on the first show. Handlers read the last loaded
 * state from shown_, which is empty outside the loaded view. Typed texts wait on a timer before
 * they are sent, and refillFields() keeps incoming states from overwriting them meanwhile.
 */
#include "features/distribution/presentation/pages/distribution_editor_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "core/bloc/dev_log.h"
#include "core/bloc/text_form.h"
#include "core/config/app_config.h"
#include "core/services/app_functions.h"
#include "core/services/media_log.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/spinner.h"
#include "core/widgets/text_field.h"
#include "core/widgets/unreadable_notice.h"
#include "features/distribution/presentation/widgets/photo_grid_widget.h"
#include "features/distribution/presentation/widgets/photo_preview_widget.h"
#include "features/distribution/presentation/widgets/photo_upload_widget.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;

const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kGrey(0x8A, 0x8A, 0x8A);
// The band has a fixed height so the gallery below gets the remaining space; render() and
// renderLoaded() both compute the band's height from this value.
constexpr int kTopBandHeight = 160;
// What the top band grows by while the upload shows that the cloud does not answer: room for the notice.
constexpr int kOutageRoom = 48;

// The quotes make an empty text visible in a log line, as "" instead of nothing.
QString quoted(const QString& text) { return u'"' + text + u'"'; }

QLabel* icon(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  return label;
}

// The stylesheet selects the frame by its object name because QLabel is itself a QFrame: a plain
// QFrame rule would draw the border and background on every label inside the card. Renaming a
// card's object later would therefore remove its look.
QFrame* card(const QString& name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setAttribute(Qt::WA_StyledBackground);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: #2A2A2A; border: 1px solid #3A3A3A;"
                                      " border-radius: 12px; }")
                           .arg(name));
  return frame;
}

// A filled button in one colour, its text in whichever of white and near-black reads on it.
QPushButton* filledButton(const QString& text, const QString& iconName, const QColor& colour, const QString& name,
                          QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  // The icon is tinted with the same ink as the text, so both stay readable on the chosen colour.
  const QColor ink = readableTextOn(colour);
  button->setIcon(MaterialIcons::icon(iconName, 16, ink));
  button->setIconSize(QSize(16, 16));
  // The hover colour is the base colour made 12 percent brighter (lighter(112)). renderLoaded()
  // sets the same rule text again on the publish button when its colour changes, so a change of
  // shape or padding belongs in both places.
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none;"
                                       " border-radius: 8px; padding: 6px 14px; font-weight: 600; }"
                                       "QPushButton:hover { background-color: %3; }")
                            .arg(colour.name(), ink.name(), colour.lighter(112).name()));
  return button;
}

// Starts hidden, so no empty pill shows before renderLoaded() has a photo count to put in it.
QLabel* badge(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setStyleSheet(
      QStringLiteral("QLabel { background-color: rgba(26, 188, 156, 40); color: #1ABC9C;"
                     " border-radius: 9px; padding: 1px 8px; font-size: 12px; font-weight: 600; }"));
  label->hide();
  return label;
}

}  // namespace

// Builds the three views up front, so that every widget render() writes to exists before the first
// state arrives. Nothing is loaded here; the loading view stays until start() has run.
DistributionEditorPage::DistributionEditorPage(QString projectId, QWidget* parent)
    : QWidget(parent), projectId_(std::move(projectId)), clock_(&Clock::instance()) {
  setObjectName(QStringLiteral("DistributionEditorPage"));
  // A plain child widget paints no background of its own; with auto-fill on, Qt fills it with the
  // palette's Window colour, which is set just below.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);
  views_ = new QStackedLayout(this);
  loadingView_ = buildLoadingView();
  errorView_ = buildErrorView();
  loadedView_ = buildLoadedView();
  views_->addWidget(loadingView_);
  views_->addWidget(errorView_);
  views_->addWidget(loadedView_);
  views_->setCurrentWidget(loadingView_);
}

// Cancelling does not send: a text still waiting for its timer when the page is destroyed is not
// saved.
DistributionEditorPage::~DistributionEditorPage() { cancelTimers(); }

QWidget* DistributionEditorPage::buildLoadingView() {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("loadingView"));
  auto* column = new QVBoxLayout(view);
  column->addStretch();
  column->addWidget(new Spinner(36, 3, AppColors::accent, view), 0, Qt::AlignCenter);
  column->addStretch();
  return view;
}

// Serves both a DistributionError and a page that found no bloc; in the second case start() puts
// in its own text and hides the Retry button.
QWidget* DistributionEditorPage::buildErrorView() {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("errorView"));
  auto* column = new QVBoxLayout(view);
  column->setSpacing(12);
  column->addStretch();
  column->addWidget(icon(QStringLiteral("error_outline"), 64, AppColors::error, view), 0, Qt::AlignHCenter);
  errorText_ = new NormalText(QString(), 14, QFont::Medium, AppColors::mainText, true, {}, view);
  errorText_->setObjectName(QStringLiteral("errorMessage"));
  errorText_->setMaximumWidth(560);
  column->addWidget(errorText_, 0, Qt::AlignHCenter);
  retry_ = filledButton(QStringLiteral("Retry"), QStringLiteral("refresh"), AppColors::accent,
                        QStringLiteral("retryButton"), view);
  // The same event as the first load in start(). The bloc holds no record after an error, so only
  // a full load brings the page back.
  connect(retry_, &QPushButton::clicked, this, [this] { send(LoadDistribution{projectId_}); });
  column->addWidget(retry_, 0, Qt::AlignHCenter);
  column->addStretch();
  return view;
}

// Stacks the top band, the gallery and the share bar. Only the gallery has a stretch factor, so it
// takes the height the others leave. The cards are created with the page as parent and handed over
// to the view or band by the layouts.
QWidget* DistributionEditorPage::buildLoadedView() {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("loadedView"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* band = new QWidget(view);
  band->setFixedHeight(kTopBandHeight);
  // Kept so that the height can grow while the outage notice is shown and shrink back afterwards.
  band_ = band;
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(buildPortalCard(), 1);
  row->addWidget(buildUploadCard(), 1);
  column->addWidget(band);
  column->addWidget(buildGalleryCard(), 1);
  column->addWidget(buildShareBar());
  return view;
}

QWidget* DistributionEditorPage::buildPortalCard() {
  QFrame* frame = card(QStringLiteral("portalCard"), this);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(icon(QStringLiteral("share"), 18, AppColors::accent, frame));
  header->addWidget(
      new NormalText(QStringLiteral("Distribution Portal"), 15, QFont::DemiBold, AppColors::mainText, false, 1, frame),
      1, Qt::AlignVCenter);
  // The status chip: the lock while a draft, the globe while live, and the word.
  chipFrame_ = new QFrame(frame);
  // renderLoaded() addresses this name in the chip's stylesheet, so the two must stay the same.
  chipFrame_->setObjectName(QStringLiteral("statusChipFrame"));
  auto* chipRow = new QHBoxLayout(chipFrame_);
  chipRow->setContentsMargins(8, 2, 10, 2);
  chipRow->setSpacing(4);
  chipIcon_ = new QLabel(chipFrame_);
  chipIcon_->setObjectName(QStringLiteral("statusChipIcon"));
  chipIcon_->setFixedSize(14, 14);
  chipRow->addWidget(chipIcon_);
  chip_ = new QLabel(chipFrame_);
  chip_->setObjectName(QStringLiteral("statusChip"));
  chipRow->addWidget(chip_);
  header->addWidget(chipFrame_);
  publishButton_ = filledButton(QStringLiteral("Publish"), QStringLiteral("public"), AppColors::accent,
                                QStringLiteral("publishButton"), frame);
  // The direction comes from the record last drawn, not from the button's label. Without a loaded
  // record there is nothing to publish, and the click is ignored.
  connect(publishButton_, &QPushButton::clicked, this, [this] {
    if (!shown_) return;
    if (shown_->distribution.isPublished)
      send(UnpublishDistribution{});
    else
      send(PublishDistribution{});
  });
  header->addWidget(publishButton_);
  column->addLayout(header);

  auto* fields = new QHBoxLayout;
  fields->setSpacing(10);
  nameField_ = new TextField(QStringLiteral("Distribution Name"), QStringLiteral("Enter a name for your distribution"),
                             QStringLiteral("edit"), frame);
  nameField_->setObjectName(QStringLiteral("nameField"));
  descriptionField_ = new TextField(QStringLiteral("Description"), QStringLiteral("Optional description"),
                                    QStringLiteral("notes"), frame);
  descriptionField_->setObjectName(QStringLiteral("descriptionField"));
  fields->addWidget(nameField_, 1);
  fields->addWidget(descriptionField_, 1);
  // textEdited: the user's changes only, never the screen's own setText.
  connect(nameField_, &QLineEdit::textEdited, this, &DistributionEditorPage::nameChanged);
  // The same rule holds for the description: without it, refillFields() would start a save timer
  // each time it put a stored text into the field.
  connect(descriptionField_, &QLineEdit::textEdited, this, &DistributionEditorPage::descriptionChanged);
  column->addLayout(fields);

  auto* status = new QHBoxLayout;
  status->setSpacing(6);
  statusIcon_ = new QLabel(frame);
  statusIcon_->setFixedSize(14, 14);
  status->addWidget(statusIcon_);
  statusLine_ = new NormalText(QString(), 12, QFont::Medium, kOrange, false, 1, frame);
  statusLine_->setObjectName(QStringLiteral("statusLine"));
  status->addWidget(statusLine_, 1);
  column->addLayout(status);
  column->addStretch();
  return frame;
}

// Holds the upload area and, below it, the bar for the selected photos. The bar is hidden while
// nothing is selected, which leaves its room to the upload area.
QWidget* DistributionEditorPage::buildUploadCard() {
  QFrame* frame = card(QStringLiteral("uploadCard"), this);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(icon(QStringLiteral("upload"), 18, AppColors::accent, frame));
  header->addWidget(
      new NormalText(QStringLiteral("Photo Upload"), 15, QFont::DemiBold, AppColors::mainText, false, 1, frame), 1,
      Qt::AlignVCenter);
  uploadBadge_ = badge(QStringLiteral("uploadBadge"), frame);
  header->addWidget(uploadBadge_);
  column->addLayout(header);

  // The upload area knows nothing of the bloc: chosen files come back through the first callback
  // and a stop request through the second, and both become events here.
  uploadArea_ = new PhotoUploadWidget([this](const QStringList& files) { handOver(files); }, frame);
  uploadArea_->setOnStop([this] { send(StopUpload{}); });
  column->addWidget(uploadArea_, 1);

  selectionBar_ = new QWidget(frame);
  selectionBar_->setObjectName(QStringLiteral("selectionBar"));
  auto* bar = new QHBoxLayout(selectionBar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(8);
  bar->addWidget(icon(QStringLiteral("check_circle"), 16, AppColors::accent, selectionBar_));
  selectionText_ = new NormalText(QString(), 13, QFont::DemiBold, AppColors::mainText, false, 1, selectionBar_);
  selectionText_->setObjectName(QStringLiteral("selectionText"));
  bar->addWidget(selectionText_, 1, Qt::AlignVCenter);
  deleteSelected_ = filledButton(QStringLiteral("Delete"), QStringLiteral("delete"), AppColors::error,
                                 QStringLiteral("deleteSelectedButton"), selectionBar_);
  // No question first: the selection goes at once.
  connect(deleteSelected_, &QPushButton::clicked, this, [this] {
    // Sends the ids from the last loaded state, the same list the bar's count was drawn from. The
    // ids are not compared with the record's photos here.
    if (shown_) send(DeleteSelectedPhotos{shown_->selectedPhotos});
  });
  bar->addWidget(deleteSelected_);
  selectionBar_->hide();
  column->addWidget(selectionBar_);
  return frame;
}

// Built empty; the photos, the selection and the number of unreadable photos are filled in by
// renderLoaded().
QWidget* DistributionEditorPage::buildGalleryCard() {
  QFrame* frame = card(QStringLiteral("galleryCard"), this);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(icon(QStringLiteral("photo_library"), 18, AppColors::accent, frame));
  header->addWidget(
      new NormalText(QStringLiteral("Photo Gallery"), 15, QFont::DemiBold, AppColors::mainText, false, 1, frame), 1,
      Qt::AlignVCenter);
  galleryBadge_ = badge(QStringLiteral("galleryBadge"), frame);
  header->addWidget(galleryBadge_);
  column->addLayout(header);
  unreadable_ = new UnreadableNotice(QStringLiteral("photo"), QStringLiteral("photos"), frame);
  column->addWidget(unreadable_);
  // Removing and selecting only send an event, and the grid changes when the next state is drawn.
  // Opening a photo stays within the page and sends nothing to the bloc.
  PhotoGridWidget::Actions actions{
      .open = [this](const DistributionPhoto& photo) { openPreview(photo); },
      .remove = [this](const QString& photoId) { send(DeletePhoto{photoId}); },
      .select = [this](const QString& photoId) { send(TogglePhotoSelection{photoId}); },
  };
  grid_ = new PhotoGridWidget({}, {}, std::move(actions), false, frame);
  column->addWidget(grid_, 1);
  return frame;
}

// Starts hidden and is shown by renderLoaded() only for a published record that has a link.
QWidget* DistributionEditorPage::buildShareBar() {
  QFrame* frame = card(QStringLiteral("shareBar"), this);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(14, 8, 10, 8);
  row->setSpacing(10);
  row->addWidget(icon(QStringLiteral("link"), 18, AppColors::accent, frame));
  // On the link's line: both centred on the bar.
  row->addWidget(
      new NormalText(QStringLiteral("Share Link:"), 13, QFont::DemiBold, AppColors::mainText, false, 1, frame), 0,
      Qt::AlignVCenter);
  shareLink_ = new QLabel(frame);
  shareLink_->setObjectName(QStringLiteral("shareLink"));
  shareLink_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  shareLink_->setStyleSheet(QStringLiteral("QLabel { color: #1ABC9C; font-size: 13px; }"));
  // With the Ignored policy the text's width does not count in the layout. A long link is cut off
  // at the space left over instead of forcing the whole window wider; the tooltip carries it in
  // full.
  shareLink_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(shareLink_, 1, Qt::AlignVCenter);
  // Shown only while the link is in the legacy form; see the end of renderLoaded().
  updateUrl_ = filledButton(QStringLiteral("Update URL"), QStringLiteral("refresh"), kOrange,
                            QStringLiteral("updateUrlButton"), frame);
  connect(updateUrl_, &QPushButton::clicked, this, [this] { send(UpdateDistributionUrl{}); });
  row->addWidget(updateUrl_);
  copy_ = filledButton(QStringLiteral("Copy"), QStringLiteral("content_copy"), AppColors::accent,
                       QStringLiteral("copyButton"), frame);
  connect(copy_, &QPushButton::clicked, this, &DistributionEditorPage::copyLink);
  row->addWidget(copy_);
  shareBar_ = frame;
  frame->hide();
  return frame;
}

// --- state ---

void DistributionEditorPage::showEvent(QShowEvent* event) {
  // Qt sends a show event each time the page reappears, for example after being hidden in a stack.
  // The flag keeps later ones from adding second listeners and loading again.
  QWidget::showEvent(event);
  if (!started_) start();
}

// Connects the page to its bloc. The order matters: listeners first, then the state the bloc
// already holds, then the load, so that no state caused by the load is missed.
void DistributionEditorPage::start() {
  // Set before the lookup, so a failed lookup is final for this page and is not repeated at the
  // next show.
  started_ = true;
  try {
    bloc_ = findBlocPtr<DistributionBloc>(this);
  } catch (const std::exception& e) {
    // A screen without its state holder (none offered, or its services missing) has nothing to show or send.
    devLog(QStringLiteral("DistributionEditorPage: no distribution state holder: ") + QString::fromUtf8(e.what()));
    // Retry is hidden because its event would go nowhere: bloc_ stays null, and send() drops
    // everything.
    view_ = View::error;
    errorText_->setText(QStringLiteral("The distribution cannot be opened here."));
    retry_->hide();
    views_->setCurrentWidget(errorView_);
    return;
  }
  bloc_->listen(this, [this](const DistributionState& state) { render(state); });
  bloc_->listenUploadNotices(this, [this](const DistributionUploadNotice& notice) { showUploadNotice(notice); });
  // A bloc that already holds a record is drawn at once, before the load below is even requested.
  render(bloc_->state());
  send(LoadDistribution{projectId_});
}

// The one way from the page to the bloc. Without a bloc the event is dropped silently, so callers
// need no check of their own.
void DistributionEditorPage::send(DistributionEvent event) {
  if (bloc_) bloc_->add(std::move(event));
}

// Draws any state. A loaded one updates the fields and the rest of the view; the others first
// clear what belonged to the old record and then show either the error or the spinner.
void DistributionEditorPage::render(const DistributionState& state) {
  if (const auto* loaded = state.as<DistributionLoaded>()) {
    printLine(QStringLiteral("📱 UI Listener: Distribution loaded with ") +
              QString::number(loaded->distribution.photos.size()) + QStringLiteral(" photos, isUploading=") +
              toText(loaded->isUploading) + QStringLiteral(", progress=") + toText(loaded->uploadProgress));
    refillFields(loaded->distribution);
    renderLoaded(*loaded);
    return;
  }
  // From here on the publish, delete and copy handlers find no record and do nothing, so a late
  // click cannot act on data that is no longer held.
  shown_.reset();
  // A failed save or a new load: the next loaded state is the stored truth again.
  savingName_.reset();
  savingDescription_.reset();
  // The upload area keeps its own display state. Without this reset, progress or an outage notice
  // from the old record would still be there when the loaded view returns.
  uploadArea_->setUploadState(false, 0.0);
  uploadArea_->setOutage(std::nullopt);
  band_->setFixedHeight(kTopBandHeight);
  if (const auto* error = state.as<DistributionError>()) {
    printLine(QStringLiteral("❌ UI Listener: Distribution error - ") + error->message);
    view_ = View::error;
    errorText_->setText(error->message);
    views_->setCurrentWidget(errorView_);
    // The message appears twice on purpose of the code path: in the error view, where it stays,
    // and in a snack bar over the page.
    SnackBars::show(this, error->message, AppColors::error);
    return;
  }
  // Reached by both DistributionInitial and DistributionLoading; a bloc that has not started yet
  // looks the same as one that is loading.
  view_ = View::loading;
  views_->setCurrentWidget(loadingView_);
}

// A state puts the stored texts into the fields, except into a field whose change waits for its timer or
// for its save to come back: the typing is kept, and the state of the save shows it again. (A state of other
// work that comes in between still holds the old text.)
void DistributionEditorPage::refillFields(const DistributionEntity& distribution) {
  // An absent description and an empty one look the same in the field, so they are compared as the
  // same text here.
  const QString description = distribution.description.value_or(QString());
  // A save counts as back once the stored text equals the one sent. Example: "Winter" is stored
  // and "Spring" was sent. A progress state still holding "Winter" leaves the mark and the field
  // alone; the state holding "Spring" clears the mark, and the field already matches.
  if (savingName_ && *savingName_ == distribution.name) savingName_.reset();
  if (savingDescription_ && *savingDescription_ == description) savingDescription_.reset();
  // The comparison with the current text is needed too: setText() moves the cursor to the end and
  // clears the undo history, which would disturb the user at each progress state of an upload.
  if (!nameTimer_ && !savingName_ && nameField_->text() != distribution.name) {
    printLine(QStringLiteral("🔄 Updating name controller: ") + quoted(nameField_->text()) + QStringLiteral(" -> ") +
              quoted(distribution.name));
    nameField_->setText(distribution.name);
  }
  if (!descriptionTimer_ && !savingDescription_ && descriptionField_->text() != description) {
    printLine(QStringLiteral("🔄 Updating description controller: ") + quoted(descriptionField_->text()) +
              QStringLiteral(" -> ") + quoted(description));
    descriptionField_->setText(description);
  }
}

void DistributionEditorPage::renderLoaded(const DistributionLoaded& loaded) {
  // The copy serves the click handlers, which run later, when the state passed in here may be
  // gone.
  shown_ = loaded;
  view_ = View::loaded;
  views_->setCurrentWidget(loadedView_);
  const DistributionEntity& d = loaded.distribution;

  const bool live = d.isPublished;
  chip_->setText(live ? QStringLiteral("Live") : QStringLiteral("Draft"));
  const QColor chipColour = live ? kGreen : kGrey;
  chipIcon_->setPixmap(MaterialIcons::pixmap(live ? QStringLiteral("public") : QStringLiteral("lock"), 14, chipColour));
  // A pixmap cannot say which icon it came from, so the name is stored beside it for
  // statusChipIcon() to read.
  chipIcon_->setProperty("iconName", live ? QStringLiteral("public") : QStringLiteral("lock"));
  chip_->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: transparent; font-size: 12px; font-weight: 600; }")
          .arg(chipColour.name()));
  // Tints the chip with its own text colour at low opacity: kGreen gives rgba(76, 175, 80, 40).
  // The selector names the frame so that the labels inside keep their own style.
  chipFrame_->setStyleSheet(QStringLiteral("QFrame#statusChipFrame { background-color: rgba(%1, %2, %3, 40);"
                                           " border-radius: 10px; }")
                                .arg(chipColour.red())
                                .arg(chipColour.green())
                                .arg(chipColour.blue()));
  // The chip names the present status, the button the action that would change it. So a live
  // record shows the globe on the chip and the lock on the button, and a draft the reverse.
  publishButton_->setText(live ? QStringLiteral("Unpublish") : QStringLiteral("Publish"));
  const QColor publishColour = live ? AppColors::error : AppColors::accent;
  const QColor ink = readableTextOn(publishColour);
  publishButton_->setIcon(MaterialIcons::icon(live ? QStringLiteral("lock") : QStringLiteral("public"), 16, ink));
  publishButton_->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none;"
                                               " border-radius: 8px; padding: 6px 14px; font-weight: 600; }"
                                               "QPushButton:hover { background-color: %3; }")
                                    .arg(publishColour.name(), ink.name(), publishColour.lighter(112).name()));
  // A draft is orange here but grey on the chip; only the live colour is shared.
  const QColor statusColour = live ? kGreen : kOrange;
  statusIcon_->setPixmap(
      MaterialIcons::pixmap(live ? QStringLiteral("public") : QStringLiteral("lock"), 14, statusColour));
  statusLine_->setText(live ? QStringLiteral("Live and accessible") : QStringLiteral("Draft mode"));
  statusLine_->setColor(statusColour);

  const qsizetype count = qsizetype(d.photos.size());
  uploadBadge_->setVisible(count > 0);
  uploadBadge_->setText(QString::number(count));
  galleryBadge_->setVisible(count > 0);
  galleryBadge_->setText(QString::number(count) + QStringLiteral(" photos"));
  unreadable_->setCount(d.unreadablePhotos);

  uploadArea_->setUploadState(loaded.isUploading, loaded.uploadProgress);
  // An outage counts only during an upload, so one left in a state that is no longer uploading is
  // not shown. The band follows the same value: 160 normally, 160 + 48 = 208 with the notice.
  const std::optional<CloudOutage> outage = loaded.isUploading ? loaded.cloudOutage : std::nullopt;
  uploadArea_->setOutage(outage);
  band_->setFixedHeight(kTopBandHeight + (outage ? kOutageRoom : 0));

  // One flag drives both the bar and the grid's selection mode, so they cannot disagree. It turns
  // on with the first selected photo and off when the list is empty again.
  const bool selecting = !loaded.selectedPhotos.isEmpty();
  selectionBar_->setVisible(selecting);
  selectionText_->setText(QString::number(loaded.selectedPhotos.size()) + QStringLiteral(" selected"));
  grid_->setPhotos(d.photos, loaded.selectedPhotos, selecting);

  // Both conditions are needed: a draft may hold a link, which stays hidden, and a published
  // record may have none, which would make the dereference below invalid.
  const bool sharing = d.isPublished && d.shareUrl.has_value();
  shareBar_->setVisible(sharing);
  if (sharing) {
    shareLink_->setText(*d.shareUrl);
    shareLink_->setToolTip(*d.shareUrl);
    updateUrl_->setVisible(AppConfig::isLegacyShareUrl(*d.shareUrl));
  }
}

// Notices arrive on their own channel, not as states, so the view, the fields and the selection
// stay as they are.
void DistributionEditorPage::showUploadNotice(const DistributionUploadNotice& notice) {
  SnackBars::show(this, notice.text(), kOrange);
}

// --- fields ---

void DistributionEditorPage::nameChanged(const QString& text) {
  printLine(QStringLiteral("Name field changed: ") + quoted(text) +
            QStringLiteral(" - Starting debounce timer (1.5s)"));
  // Each keystroke replaces the waiting timer, so only the text after a pause is sent. An id of 0
  // means that no timer is waiting; refillFields() relies on that as well.
  if (nameTimer_) clock_->cancel(nameTimer_);
  // The guarded pointer turns null when the page is destroyed, so a callback that still runs then
  // returns without touching it.
  QPointer<DistributionEditorPage> self(this);
  nameTimer_ = clock_->callAfter(kSaveDelay, [self, text] {
    if (!self) return;
    // The timer has fired and its id is spent. Left in place, it would make refillFields() treat
    // the name as still being typed and never refill it.
    self->nameTimer_ = 0;
    printLine(QStringLiteral("✅ Debounced name update triggered: ") + quoted(text));
    // Marked before sending, so that a state drawn while the event is being handled already finds
    // the name protected.
    self->savingName_ = text;
    // Both texts travel together, so a description still waiting for its own timer is sent along
    // as it stands now. It is always passed as a value, which means that an empty field stores an
    // empty description rather than leaving the old one.
    self->send(UpdateDistributionInfo{text, self->descriptionField_->text()});
  });
}

// Mirrors nameChanged() with a separate timer and mark, so typing in one field does not put off
// the save of the other.
void DistributionEditorPage::descriptionChanged(const QString& text) {
  printLine(QStringLiteral("Description field changed: ") + quoted(text) +
            QStringLiteral(" - Starting debounce timer (1.5s)"));
  if (descriptionTimer_) clock_->cancel(descriptionTimer_);
  QPointer<DistributionEditorPage> self(this);
  descriptionTimer_ = clock_->callAfter(kSaveDelay, [self, text] {
    if (!self) return;
    self->descriptionTimer_ = 0;
    printLine(QStringLiteral("✅ Debounced description update triggered: ") + quoted(text));
    self->savingDescription_ = text;
    self->send(UpdateDistributionInfo{self->nameField_->text(), text});
  });
}

// Setting the ids back to 0 makes a second call harmless.
void DistributionEditorPage::cancelTimers() {
  if (nameTimer_) clock_->cancel(nameTimer_);
  if (descriptionTimer_) clock_->cancel(descriptionTimer_);
  nameTimer_ = descriptionTimer_ = 0;
}

// --- actions ---

void DistributionEditorPage::handOver(const QStringList& files) {
  // Passes the files on in the order given, which is the order they are uploaded in. Progress
  // comes back as loaded states.
  devLog(QStringLiteral("DistributionEditorPage: Starting upload with ") + QString::number(files.size()) +
         QStringLiteral(" files"));
  send(UploadPhotos{files});
}

void DistributionEditorPage::copyLink() {
  // There is nothing to copy without a loaded record or without a link; the click then shows no
  // message either.
  if (!shown_ || !shown_->distribution.shareUrl) return;
  // The clipboard takes the text at once and reports no failure, so there is no failure to show.
  AppFunctions::copyToClipboard(*shown_->distribution.shareUrl);
  SnackBars::show(this, QStringLiteral("URL copied to clipboard"), kGreen, 2s);
}

// The name is copied because the callback runs later, when the photo reference may no longer be
// valid. The guarded pointer covers a page that is destroyed before the callback runs.
PhotoPreviewWidget* DistributionEditorPage::openPreview(const DistributionPhoto& photo) {
  QPointer<DistributionEditorPage> self(this);
  const QString name = photo.name;
  return PhotoPreviewWidget::open(this, photo, [self, name] {
    if (self) SnackBars::show(self, QStringLiteral("Download: ") + name, AppColors::surface.lighter(130));
  });
}

// --- what tests read ---

QString DistributionEditorPage::statusChipText() const { return chip_->text(); }
QString DistributionEditorPage::statusChipIcon() const { return chipIcon_->property("iconName").toString(); }
QString DistributionEditorPage::statusLineText() const { return statusLine_->text(); }
// isVisibleTo() asks whether the badge would show if the loaded view did. It therefore works
// before the window is on screen, where isVisible() would be false. A hidden badge reads as an
// empty text.
QString DistributionEditorPage::uploadBadgeText() const {
  return uploadBadge_->isVisibleTo(loadedView_) ? uploadBadge_->text() : QString();
}
QString DistributionEditorPage::galleryBadgeText() const {
  return galleryBadge_->isVisibleTo(loadedView_) ? galleryBadge_->text() : QString();
}
// A null result means that nothing is selected in the state last drawn as loaded.
QWidget* DistributionEditorPage::selectionBar() const {
  return selectionBar_->isVisibleTo(loadedView_) ? selectionBar_ : nullptr;
}
QString DistributionEditorPage::selectionText() const { return selectionText_->text(); }
QWidget* DistributionEditorPage::shareBar() const { return shareBar_->isVisibleTo(loadedView_) ? shareBar_ : nullptr; }
// Returns the label's text even while the bar is hidden, so it can be the link of an earlier
// state; shareBar() tells whether it is on display.
QString DistributionEditorPage::shareLinkText() const { return shareLink_->text(); }
// Asks for the bar first, because the button keeps its own visibility from the last shared link
// while the bar around it is hidden.
QPushButton* DistributionEditorPage::updateUrlButton() const {
  return shareBar() && updateUrl_->isVisibleTo(shareBar_) ? updateUrl_ : nullptr;
}
// The label keeps its last message after a successful retry, so the current view decides whether
// it still counts.
QString DistributionEditorPage::errorMessage() const { return view_ == View::error ? errorText_->text() : QString(); }

}  // namespace tarnovella
