#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

#include "core/bloc/subscription.h"
#include "features/home/domain/entities/project_entity.h"

namespace tarnovella {

class ProjectBloc;

// Asks for a project name and hands the new project to the project state holder; stays open until the
// holder reports the project created, or shows why it was not.
class NewProjectDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit NewProjectDialog(QWidget* parent);
  // Modal over parent; a click outside it does not close it.
  static NewProjectDialog* open(QWidget* parent);

  QLineEdit* nameField() const { return nameField_; }
  QPushButton* continueButton() const { return continueButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  bool isCreating() const { return creating; }

 private:
  void onContinue();

  QLineEdit* nameField_ = nullptr;
  QPushButton* continueButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  std::shared_ptr<ProjectBloc> bloc;
  ScopedSubscription subscription;
  // One click, one project: a create in flight swallows further clicks.
  bool creating = false;
};

// Renames one project; closes at once, the project state holder reports the outcome.
class RenameProjectDialog final : public QDialog {
  Q_OBJECT

 public:
  RenameProjectDialog(ProjectEntity project, int index, QWidget* parent);
  // Modal over parent; a click outside it closes it.
  static RenameProjectDialog* open(const ProjectEntity& project, int index, QWidget* parent);

  // The message for the name, none when it is acceptable.
  static std::optional<QString> validateName(const QString& text);

  QLineEdit* nameField() const { return nameField_; }
  QLabel* errorLabel() const { return errorLabel_; }
  QPushButton* renameButton() const { return renameButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handleRename();

  ProjectEntity project;
  int index = 0;
  QLineEdit* nameField_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* renameButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

}  // namespace tarnovella
