#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "core/bloc/subscription.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"

class QAction;
class QLabel;
class QListWidget;

namespace tarnovella {

class NormalText;

// Where the customer's picks are copied: a folder chosen with the system's picker, then the export and its
// result. It holds no export logic: it sends the shared state holder the folder, "export" and "export again",
// and draws the holder's states.
class ExportSetupDialog final : public QDialog {
  Q_OBJECT

 public:
  // `context` is the screen part it opens from; the state holder is the one offered above it.
  explicit ExportSetupDialog(QWidget* context);

  enum class View { waiting, folder, exporting, result };
  View view() const { return view_; }
  QLineEdit* folderField() const { return folderField_; }
  QAction* chooseFolderAction() const { return chooseFolder_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* mainButton() const { return main_; }
  // The result view's lines ("Export success: …" and what was copied), empty in the other views.
  QString resultText() const;
  // The picks the result lists as left out.
  QStringList leftOutShown() const;
  QListWidget* leftOutList() const { return leftOut_; }
  // Shows it without waiting, centred over the window.
  void open() override;

  // What the folder icon does: the picker, then the folder chosen to the state holder.
  void chooseFolder();

 private:
  void render(const PhotoSelectionState& state);
  void renderResult(const PhotoSelectionState::Data& data);
  // Its one width, its height for the view shown, centred over the window.
  void place();
  void pressMain();
  void send(PhotoSelectionEvent event);

  QWidget* context_;
  std::shared_ptr<PhotoSelectionBloc> bloc_;
  ScopedSubscription subscription_;
  View view_ = View::waiting;
  std::optional<bool> exportSuccess_;

  QWidget* waiting_ = nullptr;
  QWidget* dataView_ = nullptr;
  QWidget* folderView_ = nullptr;
  QWidget* exportingView_ = nullptr;
  int width_ = 0;
  QWidget* resultView_ = nullptr;
  NormalText* result_ = nullptr;
  NormalText* resultDetail_ = nullptr;
  QListWidget* leftOut_ = nullptr;
  QLineEdit* folderField_ = nullptr;
  QAction* chooseFolder_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* main_ = nullptr;
  QPushButton* waitingCancel_ = nullptr;
};

}  // namespace tarnovella
