/*
 * Shows a portfolio's projects as a column of cards and lets the user add, edit and delete them
 * through modal dialogs. ProjectDialog gathers the typed fields, the date and the address of an
 * uploaded cover into an Input, and saveProject turns that into a PortfolioProject, which goes out
 * through the base class's sendItem. Cards and dialogs address a project by its position in
 * projects_, so initializeProjects replaces the list and the cards together. The upload is a
 * coroutine that can outlive the dialog, so the dialog and its section are checked again after the
 * wait.
 */
#include "features/portfolio/presentation/widgets/projects_management_widget.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/bloc/dev_log.h"
#include "core/services/service_error.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/file_pickers.h"
#include "core/widgets/spinner.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/transparent_scroll.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/portfolio/presentation/widgets/portfolio_image_upload.h"

namespace tarnovella {
namespace {

constexpr int kThumbnail = 48;
constexpr int kImageAreaHeight = 100;
const QDate kFirstProjectDate(2000, 1, 1);

std::optional<QString> optionalText(const QString& text) {
  // Blank input counts as no value: "  " gives none, " Anna " gives "Anna".
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The picture drawn to fill `size`, cropped at its centre, with rounded corners.
QPixmap filled(const QPixmap& picture, QSize size, qreal ratio, qreal radius) {
  const QPixmap cover = portfolio_ui::coverPixmap(picture, size, ratio);
  // The pixmap is sized in device pixels, and the ratio set next lets the painter work in logical
  // ones: at ratio 2 a pixmap 96 pixels wide is painted as 48 units, the unit in which size and
  // radius are given.
  QPixmap out(cover.size());
  out.setDevicePixelRatio(ratio);
  // A new pixmap starts with undefined contents, and the corners outside the clip are never
  // painted, so they have to be cleared first.
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
  painter.setClipPath(clip);
  painter.drawPixmap(0, 0, cover);
  return out;
}

// The signed-in user's id, none while nobody is signed in.
std::optional<QString> signedInUserId(const QWidget* from) {
  // Looks for the authentication bloc from the given widget; a missing bloc gives the same result
  // as a bloc without a user, so callers have one case to handle.
  const std::shared_ptr<AuthenticationBloc> authentication = findBlocOrNull<AuthenticationBloc>(from);
  if (!authentication) return std::nullopt;
  const std::optional<UserModel> user = authentication->state().signedInUser();
  if (!user) return std::nullopt;
  return user->id;
}

// The 48 x 48 picture of a card: the cover, or an image icon when there is none or it cannot be loaded.
class Thumbnail final : public QLabel {
 public:
  Thumbnail(const std::optional<QString>& url, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("projectThumbnail"));
    setFixedSize(kThumbnail, kThumbnail);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QLabel#projectThumbnail { background-color: #333333; border-radius: 8px; }"));
    // The icon is set before any load starts. It therefore stays for a missing address and for a
    // failed load, which is why the failed callback has nothing to do.
    setPixmap(MaterialIcons::pixmap(QStringLiteral("image"), 24, AppColors::mutedText));
    if (!url || url->isEmpty()) return;
    // The box is asked for in the picture's pixels: at a ratio of 1.5 the 48 logical pixels become
    // 72.
    const qreal ratio = devicePixelRatioF();
    portfolio_ui::loadPicture(*url, QSize(kThumbnail, kThumbnail) * ratio, this,
                              {.done =
                                   [this, ratio](const QPixmap& picture) {
                                     setProperty("loaded", true);
                                     setPixmap(filled(picture, size(), ratio, 8));
                                   },
                               .failed = [](const QString&) {}});
  }
};

}  // namespace

// ---- ProjectImageArea ----

ProjectImageArea::ProjectImageArea(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("projectImageArea"));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kImageAreaHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ring_ = new Spinner(28, 3, AppColors::accent, this);
  icon_ = new QLabel(this);
  icon_->setAlignment(Qt::AlignCenter);
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("imageCaption"));
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setFont(portfolio_ui::font(12, QFont::Medium));
  QPalette p = caption_->palette();
  p.setColor(QPalette::WindowText, AppColors::secondaryText);
  caption_->setPalette(p);
  // The parts lie on top of the button, so they let mouse events through and a click on the icon
  // or the caption counts as a click on the area.
  for (QWidget* part : {static_cast<QWidget*>(ring_), static_cast<QWidget*>(icon_), static_cast<QWidget*>(caption_)}) {
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Starts in the empty state, which also hides the ring. The three parts must exist by now, since
  // this call shows, hides and places them.
  showImage(std::nullopt);
}

// Forgetting requested_ does two things: a picture still loading is dropped when it arrives, and
// the next showImage loads its address anew, even the one shown before. That brings the old cover
// back after a failed upload.
void ProjectImageArea::showUploading() {
  picture_ = QPixmap();
  requested_.clear();
  // No click is taken while the upload runs; showImage enables the area again.
  setEnabled(false);
  ring_->show();
  icon_->hide();
  caption_->setText(QStringLiteral("Uploading image..."));
  caption_->show();
  placeParts();
  update();
}

void ProjectImageArea::showImage(const std::optional<QString>& url) {
  setEnabled(true);
  ring_->hide();
  if (!url || url->isEmpty()) {
    picture_ = QPixmap();
    requested_.clear();
    showIconAndCaption(QStringLiteral("add_photo_alternate"), QStringLiteral("Tap to add image"));
    return;
  }
  // Until the picture comes, and when it cannot be loaded: an image icon, and the cover can be changed.
  if (*url != requested_ || picture_.isNull()) {
    // Reached for a new address, or for the current one while its picture is still missing. When
    // the same address is given again with its picture in place, as on the refresh after a date
    // was picked, nothing changes and the cover doesn't flicker.
    picture_ = QPixmap();
    showIconAndCaption(QStringLiteral("image"), QStringLiteral("Tap to change image"));
  }
  // An address asked for already is not loaded a second time, whether it is still loading, shown
  // or failed. Only an empty address or showUploading clears requested_ and so allows another try.
  if (*url == requested_) return;
  // Recorded before the load starts, because the done callback compares its own address with this
  // one.
  requested_ = *url;
  const QString asked = *url;
  // The dialog calls this from its constructor, when the area may not have its final width, so at
  // least 372 is assumed. A width of 300 at ratio 2 asks for 744 x 200 pixels.
  const qreal ratio = devicePixelRatioF();
  portfolio_ui::loadPicture(asked, QSize(std::max(width(), 372), kImageAreaHeight) * ratio, this,
                            {.done =
                                 [this, asked](const QPixmap& picture) {
                                   // Loads may finish in another order than they began: if B was
                                   // asked for after A, a late A is ignored and cannot cover B.
                                   if (asked != requested_) return;
                                   picture_ = picture;
                                   icon_->hide();
                                   caption_->hide();
                                   update();
                                 },
                             .failed = [](const QString&) {}});
}

// isVisibleTo asks whether the caption itself was hidden, so the answer is right even before the
// dialog is on screen. It is empty once a picture covers the area.
QString ProjectImageArea::caption() const { return caption_->isVisibleTo(this) ? caption_->text() : QString(); }

void ProjectImageArea::showIconAndCaption(const QString& icon, const QString& caption) {
  icon_->setPixmap(MaterialIcons::pixmap(icon, 32, AppColors::mutedText));
  icon_->show();
  caption_->setText(caption);
  caption_->show();
  placeParts();
  update();
}

// Centres a block of 32 for the icon, a gap of 8 and the caption. With a caption 16 high in the
// area's 100, top is (100 - 32 - 8 - 16) / 2 = 22 and the caption starts at 62. The caption's
// height is part of the sum, so this runs again after each change of its text.
void ProjectImageArea::placeParts() {
  const int top = (height() - 32 - 8 - caption_->sizeHint().height()) / 2;
  ring_->move((width() - ring_->width()) / 2, top);
  icon_->setGeometry(0, top, width(), 32);
  caption_->setGeometry(0, top + 40, width(), caption_->sizeHint().height());
}

// The parts are in no layout, so they have to be placed by hand whenever the size changes.
void ProjectImageArea::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  placeParts();
}

void ProjectImageArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so that the line of width 1 falls inside the widget and is not cut at
  // its edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(underMouse() && isEnabled() ? portfolio_ui::kAccent : AppColors::border, 1, Qt::DashLine));
  painter.setBrush(AppColors::surface);
  painter.drawRoundedRect(box, 10, 10);
  // Painted last, over the frame. The crop is made from the whole picture at each paint, so it
  // follows a changed width without a new load.
  if (!picture_.isNull()) painter.drawPixmap(0, 0, filled(picture_, size(), devicePixelRatioF(), 10));
}

// ---- ProjectDialog ----

ProjectDialog::ProjectDialog(ProjectsManagementWidget* section, std::optional<PortfolioProject> project,
                             std::optional<int> index)
    : QDialog(section), section_(section), project_(std::move(project)), index_(index) {
  // Editing takes both a project and its position; otherwise the title and the confirming button
  // read as for a new project.
  const bool editing = project_ && index_;
  const QString title = editing ? QStringLiteral("Edit Project") : QStringLiteral("Add Project");
  // The frame carries the title; the fields scroll beneath it when the window is short.
  QVBoxLayout* column = portfolio_ui::modalDialogFrame(this, QStringLiteral("ProjectDialog"), title, 420);
  setFixedWidth(420);
  auto* scroll = transparentScrollArea(this);
  // The area the fields scroll in is no stop of the focus, which the dialog gives to the name (after the cover).
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("projectFields"));
  // The selector names this widget alone; a rule without it would also reach the fields inside.
  body->setStyleSheet(QStringLiteral("QWidget#projectFields { background: transparent; }"));
  auto* fields = new QVBoxLayout(body);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(14);
  image_ = new ProjectImageArea(body);
  fields->addWidget(image_);
  name_ = new portfolio_ui::Field(QStringLiteral("Project Name"), {}, 1, body);
  description_ = new portfolio_ui::Field(QStringLiteral("Description"), {}, 2, body);
  for (portfolio_ui::Field* ruled : {name_, description_}) ruled->reserveErrorLine();
  client_ = new portfolio_ui::Field(QStringLiteral("Client Name (Optional)"), {}, 1, body);
  tags_ = new portfolio_ui::Field(QStringLiteral("Tags (comma-separated)"),
                                  QStringLiteral("e.g., wedding, portrait, commercial"), 1, body);
  fields->addWidget(name_);
  fields->addWidget(description_);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(client_, 1);
  // The date button has no label of its own, so the column begins with a space as high as the
  // client field's. This relies on Field naming its label "fieldLabel"; a new name there has to be
  // repeated here.
  auto* dateColumn = new QVBoxLayout;
  dateColumn->setSpacing(6);
  // Level with the client field's input, below its label.
  dateColumn->addSpacing(client_->findChild<QLabel*>(QStringLiteral("fieldLabel"))->sizeHint().height());
  date_ = portfolio_ui::button(QStringLiteral("Select Date"), "outlined", body, QStringLiteral("calendar_today"),
                               AppColors::secondaryText);
  date_->setMinimumWidth(130);
  date_->setFixedHeight(client_->input()->sizeHint().height());
  dateColumn->addWidget(date_);
  dateColumn->addStretch();
  row->addLayout(dateColumn);
  fields->addLayout(row);
  fields->addWidget(tags_);
  fields->addStretch();
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  if (editing) {
    name_->setText(project_->name);
    description_->setText(project_->description);
    client_->setText(project_->clientName.value_or(QString()));
    // Joined in the form that saveProject splits again: the tags wedding and portrait become
    // "wedding, portrait".
    tags_->setText(QStringList(project_->tags.begin(), project_->tags.end()).join(QStringLiteral(", ")));
  }
  if (project_) {
    // The date and the cover have no input that holds them. They live in these members, which
    // refresh() displays and confirm() passes on.
    projectDate_ = project_->projectDate;
    imageUrl_ = project_->imageUrl;
  }

  const portfolio_ui::DialogButtons buttons =
      portfolio_ui::dialogButtons(this, column, editing ? QStringLiteral("Update") : QStringLiteral("Add"));
  cancel_ = buttons.cancel;
  confirm_ = buttons.confirm;
  connect(confirm_, &QPushButton::clicked, this, &ProjectDialog::confirm);
  connect(date_, &QPushButton::clicked, this, &ProjectDialog::pickDate);
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle, and its outcome reaches the user through refresh() and the snack bars.
  connect(image_, &QAbstractButton::clicked, this, [this] { pickProjectImage(); });
  // Has to follow the creation of the buttons, because it sets the state of confirm_ and the text
  // of date_.
  refresh();
  // The height follows the content up to 640; a dialog that wants 700 opens at 640 and its fields
  // scroll.
  resize(420, std::min(sizeHint().height(), 640));
  name_->input()->setFocus();
}

// Brings the widgets in line with uploading_, imageUrl_ and projectDate_, and is to be called
// after a change to any of them. Confirming is off during an upload, so that a project is not
// stored without the cover just chosen.
void ProjectDialog::refresh() {
  if (uploading_) {
    image_->showUploading();
  } else {
    image_->showImage(imageUrl_);
  }
  confirm_->setEnabled(!uploading_);
  date_->setText(projectDate_ ? ProjectsManagementWidget::formatDate(*projectDate_) : QStringLiteral("Select Date"));
}

void ProjectDialog::pickDate() {
  const QDate today = DateTime::now().toQDateTime().date();
  const QDate initial = projectDate_ ? projectDate_->toQDateTime().date() : today;
  const std::optional<QDate> picked = DatePicker::pick(this, kFirstProjectDate, today, initial);
  // Closing the picker without a choice keeps the date as it was.
  if (!picked) return;
  // Only the day matters, so it is kept as midnight in local time.
  projectDate_ = DateTime::fromQDateTime(QDateTime(*picked, QTime(0, 0), Qt::LocalTime));
  refresh();
}

// Runs in two halves around the wait for the upload. Before it, each condition that isn't met ends
// the coroutine with the dialog unchanged; after it, the dialog may be gone.
QCoro::Task<void> ProjectDialog::pickProjectImage() {
  if (uploading_ || !section_) co_return;
  // Before the portfolio exists there is no folder to store the cover under.
  if (section_->portfolioId().isEmpty()) {
    portfolio_ui::showFailure(section_, PortfolioLookup::textOf(PortfolioLookup::Miss::notCreated));
    co_return;
  }
  QString file;
  try {
    // The chooser is a replaceable function and calling an empty one would throw. Without one,
    // file stays empty and the coroutine ends below just as when nothing was chosen.
    if (ProjectsManagementWidget::chooseProjectImage) {
      file = ProjectsManagementWidget::chooseProjectImage(this, ProjectsManagementWidget::kImageFilter);
    }
  } catch (...) {
    portfolio_ui::showFailure(section_,
                              QStringLiteral("Error selecting image: ") + exceptionText(std::current_exception()));
    co_return;
  }
  if (file.isEmpty()) co_return;
  const std::optional<QString> userId = signedInUserId(this);
  if (!userId) {
    portfolio_ui::showFailure(section_, QStringLiteral("User not authenticated"));
    co_return;
  }
  // Set before the wait, so that a second pick and confirm() are both turned away until the upload
  // has ended.
  uploading_ = true;
  refresh();
  // The dialog can be closed and deleted during the upload, after which no member may be touched.
  // This pointer lives in the coroutine and turns null in that case; it is tested before anything
  // else of the dialog is used.
  QPointer<ProjectDialog> self(this);
  const PortfolioImagePlace place{*userId, section_->portfolioId(), QStringLiteral("projects"),
                                  QStringLiteral("project_"), QStringLiteral("Failed to upload project image: ")};
  std::optional<PortfolioImageUpload> uploaded;
  QString failure;
  try {
    auto uploading = uploadPortfolioImage(file, place);
    uploaded = co_await std::move(uploading);
  } catch (...) {
    // Only the text is kept here. Showing it has to wait for the check that the dialog and the
    // section still exist.
    failure = exceptionText(std::current_exception());
  }
  // A cancelled dialog lets its upload finish; the stored object stays, as every stored image does.
  if (!self || !section_) co_return;
  uploading_ = false;
  if (uploaded) {
    devLog(QStringLiteral("Project image uploaded: ") + uploaded->objectPath);
    imageUrl_ = uploaded->downloadUrl;
  } else {
    // imageUrl_ is left alone on failure, so the refresh below shows the former cover, or the
    // empty area if there was none.
    portfolio_ui::showFailure(section_, QStringLiteral("Error uploading image: ") + failure);
  }
  refresh();
}

void ProjectDialog::confirm() {
  if (uploading_) return;
  const bool nameMissing = name_->text().trimmed().isEmpty();
  const bool descriptionMissing = description_->text().trimmed().isEmpty();
  // Both rules are applied before returning, so the two messages appear together and a message
  // whose rule is now met goes away.
  name_->setError(nameMissing ? QStringLiteral("Project name is required") : QString());
  description_->setError(descriptionMissing ? QStringLiteral("Description is required") : QString());
  if (nameMissing || descriptionMissing || !section_) return;
  const ProjectsManagementWidget::Input input{name_->text(), description_->text(), client_->text(),
                                              projectDate_,  tags_->text(),        imageUrl_};
  // Nothing found to change: the dialog stays open with what was typed.
  if (section_->saveProject(input, project_ ? index_ : std::nullopt)) accept();
}

// ---- ProjectsManagementWidget ----

const QString ProjectsManagementWidget::kImageFilter =
    QStringLiteral("Images (*.bmp *.gif *.jpeg *.jpg *.png *.webp *.BMP *.GIF *.JPEG *.JPG *.PNG *.WEBP)");

std::function<QString(QWidget*, const QString&)> ProjectsManagementWidget::chooseProjectImage =
    [](QWidget* parent, const QString& filter) {
      return FilePickers::chooseFile(parent, filter, QStringLiteral("Choose Project Image"));
    };

ProjectsManagementWidget::ProjectsManagementWidget(SharedList<PortfolioProject> projects, QString portfolioId,
                                                   QWidget* parent)
    : PortfolioSection(std::move(portfolioId), parent) {
  // The column must exist before initializeProjects, which fills it with cards.
  cards_ = cardColumn(QStringLiteral("ProjectsManagementWidget"), QStringLiteral("Projects & Albums"),
                      QStringLiteral("Add Project"), [this] { showProjectDialog(); });
  initializeProjects(projects);
}

QString ProjectsManagementWidget::formatDate(const DateTime& date) {
  const QDate day = date.toQDateTime().date();
  return QString::number(day.day()) + QLatin1Char('/') + QString::number(day.month()) + QLatin1Char('/') +
         QString::number(day.year());
}

void ProjectsManagementWidget::setProjects(const SharedList<PortfolioProject>& projects) {
  // given_ is the list last taken in, from the editor or from a store. Receiving it again keeps
  // the present cards.
  if (projects == given_) return;
  initializeProjects(projects);
}

// The one place where the list changes. The buttons of a card hold its position, so list and cards
// must change together; an old card would otherwise open or delete whichever project had moved to
// its position.
void ProjectsManagementWidget::initializeProjects(const SharedList<PortfolioProject>& projects) {
  given_ = projects;
  projects_ = projects.items();
  rebuildCards();
}

void ProjectsManagementWidget::onStored(const PortfolioEntity& stored) { initializeProjects(stored.projects); }

ProjectDialog* ProjectsManagementWidget::showProjectDialog(std::optional<int> index) {
  return openItemDialog<ProjectDialog>(this, projects_, index);
}

QDialog* ProjectsManagementWidget::deleteProject(int index) {
  if (index < 0 || std::size_t(index) >= projects_.size()) return nullptr;
  // Delete is confirmed later, when this section may already be gone, so the callback holds a
  // guarded pointer.
  QPointer<ProjectsManagementWidget> self(this);
  return portfolio_ui::confirmDelete(this, QStringLiteral("Delete Project"),
                                     QStringLiteral("Are you sure you want to delete this project?"), [self, index] {
                                       if (self) self->confirmDeleteProject(index);
                                     });
}

// Builds a fresh project from the input, then sends it. An edited project passes on its id, order
// and creation time only; a further stored field that the dialog doesn't offer must be copied here
// too, or each edit resets it to its default.
bool ProjectsManagementWidget::saveProject(const Input& input, std::optional<int> index) {
  const std::optional<PortfolioLookup> found = lookUp();
  if (!found) return false;
  PortfolioProject project;
  QString gone;
  if (index) {
    // The list may have become shorter while the dialog was open; false then keeps the dialog and
    // its text on screen.
    if (*index < 0 || std::size_t(*index) >= projects_.size()) return false;
    const PortfolioProject& edited = projects_[std::size_t(*index)];
    gone = QStringLiteral("The project \"%1\" is no longer in this portfolio.").arg(edited.name);
    project.id = edited.id;
    project.order = edited.order;
    project.createdAt = edited.createdAt;
  } else {
    // One reading of the clock serves both the id, its milliseconds since the epoch as text, and
    // the creation time.
    const DateTime now = DateTime::now();
    project.id = QString::number(now.millisecondsSinceEpoch());
    // Places the project at the end: with three projects shown, the new one gets order 3, counting
    // from 0.
    project.order = qint64(projects_.size());
    project.createdAt = now;
  }
  project.portfolioId = portfolioId();
  project.name = input.name.trimmed();
  project.description = input.description.trimmed();
  project.imageUrl = input.imageUrl;
  // A blank client is stored as none, and buildCard then leaves out the client line.
  project.clientName = optionalText(input.clientName);
  project.projectDate = input.projectDate;
  const QStringList tags = portfolio_ui::commaSeparated(input.tags);
  project.tags = std::vector<QString>(tags.begin(), tags.end());
  // The two member pointers name the list to work on, in the stored portfolio and in the set of
  // changes; has_value() tells an edit from an addition.
  return sendItem(*found, project, index.has_value(), &PortfolioEntity::projects, &PortfolioEntity::Changes::projects,
                  gone);
}

bool ProjectsManagementWidget::confirmDeleteProject(int index) {
  return deleteShownItem(projects_, index, &PortfolioEntity::projects, &PortfolioEntity::Changes::projects);
}

void ProjectsManagementWidget::rebuildCards() {
  portfolio_ui::refillCards(
      cards_, int(projects_.size()),
      [this] {
        return portfolio_ui::emptyPanel(QStringLiteral("work_outline"), QStringLiteral("No Projects Added"),
                                        QStringLiteral("Add your photography projects and digital albums"), this);
      },
      [this](int i) { return buildCard(projects_[std::size_t(i)], i); });
}

QWidget* ProjectsManagementWidget::buildCard(const PortfolioProject& project, int index) {
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("itemCard"));
  card->setProperty("projectId", project.id);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 12, 10, 12);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  // Aligned to the top, so the picture stays level with the name when the texts beside it are
  // taller.
  top->addWidget(new Thumbnail(project.imageUrl, card), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* name = new portfolio_ui::Text(project.name, 15, QFont::DemiBold, AppColors::mainText, 1, card);
  name->setObjectName(QStringLiteral("projectName"));
  texts->addWidget(name);
  if (project.clientName) {
    auto* client = new portfolio_ui::Text(QStringLiteral("Client: ") + *project.clientName, 12, QFont::Normal,
                                          AppColors::secondaryText, 1, card);
    client->setObjectName(QStringLiteral("projectClient"));
    texts->addWidget(client);
  }
  if (project.projectDate) {
    auto* date =
        new portfolio_ui::Text(formatDate(*project.projectDate), 12, QFont::Normal, AppColors::mutedText, 1, card);
    date->setObjectName(QStringLiteral("projectDate"));
    texts->addWidget(date);
  }
  texts->addStretch();
  // The stretch gives the texts all the width left between the picture and the buttons, which
  // keeps the buttons at the right edge.
  top->addLayout(texts, 1);
  portfolio_ui::addItemActions(
      top, card, QStringLiteral("Edit Project"), QStringLiteral("Delete Project"),
      [this, index] { showProjectDialog(index); }, [this, index] { deleteProject(index); }, Qt::AlignTop);
  column->addLayout(top);
  auto* description = new portfolio_ui::Text(project.description, 12, QFont::Normal, AppColors::secondaryText, 2, card);
  description->setObjectName(QStringLiteral("projectDescription"));
  column->addWidget(description);
  // Without tags no widget is added, since even an empty one would take the column's spacing of 8.
  if (!project.tags.empty()) {
    auto* tags = new QWidget(card);
    tags->setObjectName(QStringLiteral("projectTags"));
    auto* flow = new portfolio_ui::FlowLayout(tags, 6);
    for (const QString& tag : project.tags) flow->addWidget(portfolio_ui::chip(tag, false, tags));
    column->addWidget(tags);
  }
  return card;
}

}  // namespace tarnovella
