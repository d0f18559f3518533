#include "features/home/presentation/widgets/project_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "core/config/app_config.h"
#include "core/services/uuid_generator.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "features/home/presentation/bloc/project_bloc.h"

namespace tarnovella {
namespace {

const char* kDialogStyle =
    "QDialog { background-color: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 12px; }"
    "QLineEdit { background-color: #1E1E1E; color: #E8E8E8; border: 1px solid #3A3A3A; border-radius: 8px;"
    "  padding: 8px 10px; font-size: 13px; }"
    "QLineEdit:focus { border: 1px solid #1ABC9C; }"
    "QLineEdit[invalid=\"true\"] { border: 1px solid #E57373; }"
    "QPushButton { border-radius: 8px; padding: 8px 16px; font-size: 13px; font-weight: 500; }"
    "QPushButton#primary { background-color: #1ABC9C; color: #101010; border: none; }"
    "QPushButton#secondary { background-color: transparent; color: #B3B3B3; border: 1px solid #3A3A3A; }";

QPushButton* button(const QString& text, const char* role, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(role));
  // Enter in the name field must not press a button by itself.
  b->setAutoDefault(false);
  b->setDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QVBoxLayout* frame(QDialog* dialog, const QString& title, const QString& line) {
  dialog->setStyleSheet(QString::fromLatin1(kDialogStyle));
  dialog->setWindowTitle(title);
  dialog->setMinimumWidth(420);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);
  column->addWidget(new NormalText(title, 18, QFont::DemiBold, AppColors::mainText, false, 1, dialog));
  column->addWidget(new NormalText(line, 13, QFont::Normal, AppColors::secondaryText, false, {}, dialog));
  return column;
}

}  // namespace

NewProjectDialog::NewProjectDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("NewProjectDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* column = frame(this, QStringLiteral("New project"), QStringLiteral("Enter a name for the new project"));
  nameField_ = new QLineEdit(this);
  nameField_->setPlaceholderText(QStringLiteral("Eg. Lakeside photography - wedding work"));
  nameField_->setFocusPolicy(Qt::ClickFocus);
  column->addWidget(nameField_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancelButton_ = button(QStringLiteral("Cancel"), "secondary", this);
  continueButton_ = button(QStringLiteral("Continue"), "primary", this);
  row->addWidget(cancelButton_);
  row->addWidget(continueButton_);
  column->addLayout(row);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(continueButton_, &QPushButton::clicked, this, &NewProjectDialog::onContinue);
  new BlurBehind(this, 1);
  returnToWindowOnClose(this);

  bloc = findBlocOrNull<ProjectBloc>(parent);
  if (bloc) {
    QPointer<NewProjectDialog> self(this);
    subscription = bloc->listen(this, [self](const ProjectState& state) {
      if (!self || state.is<ProjectState::CreatingProject>()) return;
      // Whatever the holder answers, refusals included, the next click may go through.
      const bool wasCreating = self->creating;
      self->creating = false;
      if (state.is<ProjectState::ProjectCreated>() && wasCreating) {
        self->accept();
      } else if (const auto* failed = state.as<ProjectState::CreateProjectFailed>()) {
        SnackBars::showFailure(self->parentWidget() ? self->parentWidget() : self.data(), failed->message);
      }
    });
  }
}

NewProjectDialog* NewProjectDialog::open(QWidget* parent) {
  auto* dialog = new NewProjectDialog(parent);
  dialog->setModal(true);
  dialog->show();
  return dialog;
}

void NewProjectDialog::onContinue() {
  const QString name = nameField_->text().trimmed();
  if (name.isEmpty()) return;
  if (!isVisible() || creating || !bloc) return;
  ProjectEntity project;
  // Never the same id twice in this run, even for two creations within one millisecond.
  project.id = QString::number(uniqueMillisecondStamp());
  project.name = name;
  project.imageUrl = AppConfig::placeholderImageBaseUrl() + QStringLiteral("/200/300?random=") +
                     QString::number(QDateTime::currentMSecsSinceEpoch());
  project.createdAt = DateTime::now();
  project.updatedAt = DateTime::now();
  creating = true;
  bloc->add(ProjectEvent::AddProject{this, project});
  // A refused name is answered before add() returns, and the same refusal twice publishes no second state:
  // a holder that is not creating has already answered.
  if (!bloc->state().is<ProjectState::CreatingProject>()) creating = false;
}

RenameProjectDialog::RenameProjectDialog(ProjectEntity value, int position, QWidget* parent)
    : QDialog(parent), project(std::move(value)), index(position) {
  setObjectName(QStringLiteral("RenameProjectDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* column = frame(this, QStringLiteral("Rename Project"), QStringLiteral("Enter a new name for your project"));
  nameField_ = new QLineEdit(project.name, this);
  nameField_->setPlaceholderText(QStringLiteral("Project name"));
  column->addWidget(nameField_);
  errorLabel_ = new QLabel(this);
  errorLabel_->setStyleSheet(QStringLiteral("color: #E57373; font-size: 12px;"));
  errorLabel_->hide();
  column->addWidget(errorLabel_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancelButton_ = button(QStringLiteral("Cancel"), "secondary", this);
  renameButton_ = button(QStringLiteral("Rename"), "primary", this);
  row->addWidget(cancelButton_);
  row->addWidget(renameButton_);
  column->addLayout(row);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(renameButton_, &QPushButton::clicked, this, &RenameProjectDialog::handleRename);
  connect(nameField_, &QLineEdit::returnPressed, this, &RenameProjectDialog::handleRename);
  new BlurBehind(this, 5);
  returnToWindowOnClose(this);
  qApp->installEventFilter(this);
}

RenameProjectDialog* RenameProjectDialog::open(const ProjectEntity& project, int index, QWidget* parent) {
  auto* dialog = new RenameProjectDialog(project, index, parent);
  // Not modal: a click outside must reach the window to close the dialog (a modal dialog's window hears no
  // clicks). The barrier over the window keeps the page below from being used meanwhile.
  dialog->setModal(false);
  dialog->show();
  // Its field has the focus as it opens. The window system need not give a new window the keyboard by itself
  // (without a window manager it never does): the dialog asks for it.
  dialog->raise();
  dialog->activateWindow();
  dialog->nameField()->setFocus();
  return dialog;
}

bool RenameProjectDialog::eventFilter(QObject* watched, QEvent* event) {
  // A press outside the dialog closes it.
  if (event->type() == QEvent::MouseButtonPress && isVisible()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() != this) {
      QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::optional<QString> RenameProjectDialog::validateName(const QString& text) {
  return ProjectBloc::validateProjectName(text.trimmed());
}

void RenameProjectDialog::handleRename() {
  const std::optional<QString> message = validateName(nameField_->text());
  nameField_->setProperty("invalid", message.has_value());
  nameField_->style()->unpolish(nameField_);
  nameField_->style()->polish(nameField_);
  if (message) {
    errorLabel_->setText(*message);
    errorLabel_->show();
    return;
  }
  errorLabel_->hide();
  ProjectEntity updated = project;
  updated.name = nameField_->text().trimmed();
  updated.updatedAt = DateTime::now();
  if (auto bloc = findBlocOrNull<ProjectBloc>(parentWidget())) {
    bloc->add(ProjectEvent::UpdateProject{this, updated, index});
  }
  accept();
}

}  // namespace tarnovella
