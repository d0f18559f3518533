/*
 * Builds the dialog once with its views inside, then shows one of them for each state the holder
 * sends: render() picks the view, fills in the texts and has place() fit the visible dialog to
 * them. Presses go the other way, as events through send(), and the views change only when a new
 * state comes back. The widgets have to exist before the constructor subscribes and draws the
 * first state, since render() touches nearly all of them. The width is set in open(), and place()
 * does nothing before that.
 */
#include "features/photo_selection/presentation/widgets/export_setup_dialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include "core/services/app_functions.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/spinner.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"

namespace tarnovella {
namespace {

namespace ui = photo_selection_ui;
using State = PhotoSelectionState;
using Event = PhotoSelectionEvent;

QPushButton* textButton(const QString& label, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: #1ABC9C; border: none; border-radius: 6px;"
                     "  padding: 8px 14px; font-size: 13px; font-weight: 600; }"
                     "QPushButton:hover { background-color: rgba(26, 188, 156, 26); }"
                     "QPushButton:pressed { background-color: rgba(26, 188, 156, 51); }"));
  return button;
}

}  // namespace

ExportSetupDialog::ExportSetupDialog(QWidget* context)
    : QDialog(context, Qt::Dialog | Qt::FramelessWindowHint), context_(context) {
  setObjectName(QStringLiteral("ExportSetupDialog"));
  // Closing deletes the dialog, so code that keeps a pointer to it while other events can run has
  // to guard that pointer, as chooseFolder() does.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_StyledBackground);
  setModal(true);
  setStyleSheet(
      QStringLiteral("QDialog#ExportSetupDialog { background-color: #2A2A2A; border: 1px solid #3A3A3A;"
                     "  border-radius: 12px; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(0);

  // Without a data state: the spinner, and a way out.
  waiting_ = new QWidget(this);
  waiting_->setObjectName(QStringLiteral("exportWaiting"));
  auto* waiting = new QVBoxLayout(waiting_);
  waiting->setContentsMargins(0, 0, 0, 0);
  waiting->setSpacing(16);
  waiting->addWidget(new Spinner(30, 3, ui::colours::accent, waiting_), 0, Qt::AlignCenter);
  waitingCancel_ = textButton(QStringLiteral("Cancel"), waiting_);
  waitingCancel_->setObjectName(QStringLiteral("exportWaitingCancel"));
  connect(waitingCancel_, &QPushButton::clicked, this, &QDialog::close);
  waiting->addWidget(waitingCancel_, 0, Qt::AlignRight);
  column->addWidget(waiting_);

  dataView_ = new QWidget(this);
  auto* data = new QVBoxLayout(dataView_);
  data->setContentsMargins(0, 0, 0, 0);
  data->setSpacing(16);
  data->addWidget(new NormalText(QStringLiteral("Export"), 16, 600, QColor(Qt::white), false, 1, dataView_));

  exportingView_ = new QWidget(dataView_);
  exportingView_->setFixedHeight(50);
  auto* exporting = new QHBoxLayout(exportingView_);
  exporting->setContentsMargins(0, 0, 0, 0);
  exporting->addWidget(new Spinner(30, 3, ui::colours::accent, exportingView_), 0, Qt::AlignCenter);
  data->addWidget(exportingView_);

  folderView_ = new QWidget(dataView_);
  auto* folder = new QVBoxLayout(folderView_);
  folder->setContentsMargins(0, 0, 0, 0);
  folder->setSpacing(12);
  folder->addWidget(new NormalText(QStringLiteral("Select a folder to export the files to your device"), 12,
                                   QFont::Normal, ui::colours::secondary, false, {}, folderView_));
  folderField_ = new QLineEdit(folderView_);
  folderField_->setObjectName(QStringLiteral("exportFolderField"));
  // Read-only because the path comes from the holder's state; typed text would show a folder the
  // holder does not have.
  folderField_->setReadOnly(true);
  folderField_->setPlaceholderText(QStringLiteral("Choose a folder"));
  folderField_->setMinimumHeight(40);
  folderField_->setStyleSheet(
      QStringLiteral("QLineEdit { background-color: #1E1E1E; color: #E8E8E8; border: none; border-radius: 8px;"
                     "  padding: 0 8px; font-size: 12px; }"));
  chooseFolder_ = folderField_->addAction(MaterialIcons::icon(QStringLiteral("folder"), 18, ui::colours::accent),
                                          QLineEdit::TrailingPosition);
  chooseFolder_->setToolTip(QStringLiteral("Choose a folder"));
  connect(chooseFolder_, &QAction::triggered, this, &ExportSetupDialog::chooseFolder);
  folder->addWidget(folderField_);
  data->addWidget(folderView_);

  resultView_ = new QWidget(dataView_);
  auto* result = new QVBoxLayout(resultView_);
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(8);
  result_ = new NormalText(QString(), 14, 500, ui::colours::text, false, {}, resultView_);
  result_->setObjectName(QStringLiteral("exportResult"));
  result->addWidget(result_);
  resultDetail_ = new NormalText(QString(), 12, QFont::Normal, ui::colours::secondary, false, {}, resultView_);
  resultDetail_->setObjectName(QStringLiteral("exportResultDetail"));
  result->addWidget(resultDetail_);
  // What was left out, one pick a line, scrolling when there are many.
  leftOut_ = new QListWidget(resultView_);
  leftOut_->setObjectName(QStringLiteral("exportLeftOut"));
  leftOut_->setSelectionMode(QAbstractItemView::NoSelection);
  leftOut_->setFocusPolicy(Qt::NoFocus);
  leftOut_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  leftOut_->setTextElideMode(Qt::ElideMiddle);
  leftOut_->setStyleSheet(
      QStringLiteral("QListWidget { background-color: #1E1E1E; color: #E8E8E8; border: none; border-radius: 8px;"
                     "  padding: 4px; font-size: 12px; }"
                     "QListWidget::item { padding: 2px 4px; }"));
  result->addWidget(leftOut_);
  data->addWidget(resultView_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  close_ = textButton(QStringLiteral("Cancel"), dataView_);
  close_->setObjectName(QStringLiteral("exportCloseButton"));
  connect(close_, &QPushButton::clicked, this, &QDialog::close);
  buttons->addWidget(close_);
  ui::ButtonLook look;
  look.fill = ui::colours::accent;
  look.tint = Qt::white;
  look.height = 36;
  look.fontSize = 13;
  look.paddingX = 16;
  main_ = ui::makeButton(QStringLiteral("Export"), QString(), look, dataView_);
  main_->setObjectName(QStringLiteral("exportMainButton"));
  connect(main_, &QPushButton::clicked, this, &ExportSetupDialog::pressMain);
  buttons->addWidget(main_);
  data->addLayout(buttons);
  column->addWidget(dataView_);

  returnToWindowOnClose(this);
  // The dimmed window behind it, as behind the screen's other dialogs.
  if (context) new BlurBehind(this, 4);
  // Looked up once, here. Without a holder the dialog stays on the waiting view, where Cancel
  // still closes it, and send() drops its events.
  bloc_ = findBlocOrNull<PhotoSelectionBloc>(context);
  if (bloc_) {
    subscription_ = bloc_->listen(this, [this](const State& state) { render(state); });
    // The state already there is drawn by hand, so the first view does not depend on a later
    // change.
    render(bloc_->state());
  } else {
    render(State(State::Initial{}));
  }
}

// The width is kept for later calls of place(). A window 400 wide gives 352 and one 320 wide gives
// the floor of 300. Placing comes before showing, so the dialog appears at its final size and
// spot.
void ExportSetupDialog::open() {
  QWidget* window = context_ ? context_->window() : nullptr;
  // One width for every view, taken when it opens: 440, less on a window narrower than 488.
  width_ = window ? std::min(440, std::max(300, window->width() - 48)) : 440;
  place();
  QDialog::open();
}

void ExportSetupDialog::place() {
  if (!width_) return;
  QWidget* window = context_ ? context_->window() : nullptr;
  // The views may just have been shown or hidden, so the layout is worked out again before its
  // sizes are read.
  layout()->activate();
  // Wrapped texts grow taller as the width shrinks, which only height-for-width tells. The -1 of a
  // layout without it loses to the minimum height in the next step.
  const int hfw = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width_) : -1;
  int height = std::max(hfw, layout()->totalMinimumSize().height());
  // The cap is the window's height less 32, so 568 on one 600 high, but it does not fall below 120
  // on a very low window.
  if (window) height = std::min(height, std::max(120, window->height() - 32));
  setFixedSize(width_, height);
  // The dialog is a window of its own and moves in screen coordinates. Over a window 1000 wide, a
  // width of 440 starts 280 from the window's left side.
  if (window) move(window->mapToGlobal(QPoint((window->width() - width_) / 2, (window->height() - height) / 2)));
}

QString ExportSetupDialog::resultText() const {
  // The labels keep their last texts when another view takes over, so the view decides whether
  // they count.
  if (view_ != View::result) return QString();
  QString text = result_->text();
  if (!resultDetail_->text().isEmpty()) text += u'\n' + resultDetail_->text();
  return text;
}

QStringList ExportSetupDialog::leftOutShown() const {
  QStringList out;
  // This asks for the list's own hidden flag, which renderResult() sets, and not whether the
  // dialog is on screen.
  if (leftOut_->isHidden()) return out;
  for (int i = 0; i < leftOut_->count(); ++i) out << leftOut_->item(i)->text();
  return out;
}

void ExportSetupDialog::render(const PhotoSelectionState& state) {
  const auto* data = state.as<State::Data>();
  waiting_->setVisible(!data);
  dataView_->setVisible(data != nullptr);
  if (!data) {
    view_ = View::waiting;
    // A result from an earlier data state must not outlive it, or pressMain() could take it for
    // the present one.
    exportSuccess_.reset();
    return;
  }
  exportSuccess_ = data->exportSuccess;
  // The field always shows the folder the holder will export to.
  folderField_->setText(data->project.exportFolderPath);
  // Tested before the result, so a running copy shows the spinner even when the state still
  // carries the outcome of an earlier run. An unset outcome means there is no result to show, and
  // the folder view comes up.
  if (data->exporting) {
    view_ = View::exporting;
  } else if (!data->exportSuccess) {
    view_ = View::folder;
  } else {
    view_ = View::result;
    renderResult(*data);
  }
  exportingView_->setVisible(view_ == View::exporting);
  folderView_->setVisible(view_ == View::folder);
  resultView_->setVisible(view_ == View::result);
  // Unset and false count alike here. After a failed export the buttons therefore read Cancel and
  // Export, and the next press goes out as a plain Export event.
  const bool succeeded = data->exportSuccess.value_or(false);
  close_->setText(succeeded ? QStringLiteral("Close") : QStringLiteral("Cancel"));
  main_->setText(succeeded ? QStringLiteral("Export again") : QStringLiteral("Export"));
  // While the copy runs a second press would start another copy into the same folder.
  main_->setEnabled(view_ != View::exporting);
  // The same width and centre in every view: only the height follows what the view holds.
  if (isVisible()) place();
}

// Needs exportSuccess to be set, which render() makes sure of by choosing the result view first;
// reading the optional while unset is undefined. It writes the texts only and leaves showing the
// view to render().
void ExportSetupDialog::renderResult(const PhotoSelectionState::Data& data) {
  const bool success = *data.exportSuccess;
  result_->setText(QStringLiteral("Export success: ") + (success ? QStringLiteral("true") : QStringLiteral("false")));
  const QString folder = data.project.exportFolderPath;
  const QString copied =
      data.exportedFiles == 1 ? QStringLiteral("1 file was") : QStringLiteral("%1 files were").arg(data.exportedFiles);
  const int missing = int(data.exportLeftOut.size());
  const auto picks = [](int n) {
    return n == 1 ? QStringLiteral("1 pick was") : QStringLiteral("%1 picks were").arg(n);
  };
  QString detail;
  // Three wordings, with 5 files copied to /out and 2 picks left out. Success says that 5 files
  // were copied to /out. An error adds its own text and the picks not tried, then the 2 left out.
  // Failure without an error says that 2 picks were left out and the other 5 files were copied.
  if (success) {
    // Both texts go into one arg() call, which fills the places in a single pass, so a folder with
    // %1 in its name comes through unchanged.
    detail = QStringLiteral("%1 copied to %2.").arg(copied, folder);
  } else if (data.exportError) {
    // The export folder itself failed: what was not tried is said, beside what was left out before.
    detail = QStringLiteral("The export stopped: %1. %2 not tried").arg(*data.exportError, picks(data.exportNotTried));
    if (missing > 0) detail += QStringLiteral(" and %1 left out").arg(missing);
    detail += QStringLiteral("; %1 copied to %2.").arg(copied, folder);
  } else {
    detail = QStringLiteral("%1 left out; the other %2 copied to %3.").arg(picks(missing), copied, folder);
  }
  resultDetail_->setText(detail);
  // Each new result state fills the list afresh; without this the entries of earlier ones would
  // pile up.
  leftOut_->clear();
  for (const QString& entry : data.exportLeftOut) {
    // Giving the list as parent appends the item and hands it over, so clear() deletes it.
    auto* item = new QListWidgetItem(entry, leftOut_);
    // A long entry is cut in the middle and the list does not scroll sideways, so the tip is where
    // the whole text can be read.
    item->setToolTip(entry);
  }
  leftOut_->setVisible(missing > 0);
  // Up to six lines at once; more scroll.
  const int line = leftOut_->sizeHintForRow(0) > 0 ? leftOut_->sizeHintForRow(0) : 20;
  // Ten entries at 20 a row with no frame give 6 * 20 + 10 = 130, and the rest scroll. An empty
  // list has no row to measure, hence the 20 used in its place.
  leftOut_->setFixedHeight(std::min(missing, 6) * line + 2 * leftOut_->frameWidth() + 10);
}

void ExportSetupDialog::pressMain() {
  if (view_ == View::exporting) return;
  // Reads the outcome of the state last drawn, the same one that set the button's text, so the
  // event sent agrees with what the button says.
  if (exportSuccess_.value_or(false)) {
    send(Event::ExportAgain{});
    return;
  }
  // The field holds the folder of the state last drawn; with none chosen the press does nothing.
  if (folderField_->text().isEmpty()) return;
  send(Event::Export{});
}

void ExportSetupDialog::chooseFolder() {
  // Events can run while the picker is up, and the dialog may be closed and deleted by the time it
  // returns.
  QPointer<ExportSetupDialog> self(this);
  const QString folder = AppFunctions::chooseFolder(this);
  // An empty answer leaves the present folder as it is. A chosen one is not written to the field
  // here: it appears there once the holder's next state is drawn.
  if (folder.isEmpty() || !self || !self->isVisible()) return;
  send(Event::SetExportPath{folder});
}

void ExportSetupDialog::send(PhotoSelectionEvent event) {
  if (bloc_) bloc_->add(std::move(event));
}

}  // namespace tarnovella
