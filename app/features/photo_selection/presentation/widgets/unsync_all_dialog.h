#pragma once

#include <functional>
#include <vector>

#include "core/models/remote_object.h"
#include "features/photo_selection/presentation/widgets/picks_dialog.h"

class QPushButton;

namespace tarnovella {

// The files of the remote tree that count as the customer's picks: picked themselves, or below a picked folder.
int countPickedFiles(const std::vector<RemoteObjectEntity>& remoteFiles);

// Asked before an UnSync All that would take the customer's picks with it: they are lost for good, since the
// web app keeps them on the nodes that the unsync takes away.
class UnsyncAllDialog final : public PicksDialog {
  Q_OBJECT

 public:
  UnsyncAllDialog(int picks, std::function<void()> onConfirm, QWidget* parent);

  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  QString question() const;

 private:
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
  NormalText* text_ = nullptr;
};

// The UnSync All action: at once while nothing is picked, else after the question, with `unsync` sending it.
void confirmUnSyncAll(QWidget* section, const std::vector<RemoteObjectEntity>& remoteFiles,
                      std::function<void()> unsync);

}  // namespace tarnovella
