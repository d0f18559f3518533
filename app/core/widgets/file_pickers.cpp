/*
 * Runs Qt's file dialog for one folder, one file or several files, and carries the folder of the
 * last choice over to the next dialog. The choosing functions share one routine and differ in the
 * mode, filter and options they pass. That routine asks for the starting folder before it opens
 * and records the first chosen path after it closes.
 */
#include "core/widgets/file_pickers.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace tarnovella::FilePickers {
namespace {

QString& lastFolder() {
  static QString folder;
  return folder;
}

QStringList pick(QWidget* parent, QFileDialog::FileMode mode, const QString& title, const QString& nameFilter,
                 QFileDialog::Options options) {
  // Made on the heap and watched: should the screen go while the picker is open, the picker goes with it and
  // its loop simply ends (one on this stack would be freed twice).
  QPointer<QFileDialog> dialog = new QFileDialog(parent, title, startFolder(), nameFilter);
  dialog->setFileMode(mode);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (mode == QFileDialog::Directory) options |= QFileDialog::ShowDirsOnly;
  dialog->setOptions(options);
  QStringList chosen;
  // The second test of `dialog` is needed because its parent may have been destroyed inside
  // exec(), which leaves the QPointer null. Deleting null below does nothing.
  if (dialog->exec() == QDialog::Accepted && dialog) chosen = dialog->selectedFiles();
  delete dialog.data();
  // A cancelled picker leaves the remembered folder as it was.
  if (!chosen.isEmpty()) noteChosen(chosen.first());
  return chosen;
}

}  // namespace

QString startFolder() {
  if (const QString& last = lastFolder(); !last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

void noteChosen(const QString& path) {
  const QFileInfo info(path);
  // Picking the folder Photos keeps Photos, and picking Photos/cat.jpg keeps Photos too. A path
  // that is no existing folder is treated as a file.
  lastFolder() = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

QString chooseFolder(QWidget* parent, const QString& title) {
  // value(0) gives an empty string for an empty list, where first() would not allow one.
  return pick(parent, QFileDialog::Directory, title, {}, {}).value(0);
}

QString chooseFile(QWidget* parent, const QString& nameFilter, const QString& title) {
  return pick(parent, QFileDialog::ExistingFile, title, nameFilter, {}).value(0);
}

QStringList chooseFiles(QWidget* parent, const QString& nameFilter, const QString& title,
                        QFileDialog::Options options) {
  return pick(parent, QFileDialog::ExistingFiles, title, nameFilter, options);
}

}  // namespace tarnovella::FilePickers
