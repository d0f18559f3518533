#pragma once

// Qt's folder and file pickers as every screen opens them: in the folder the user last chose in any picker of
// the program (a folder picked, or the folder of the files picked), while it is still there; before that, in the
// user's Pictures folder, or the home folder when there is none. The memory lasts while the program runs.
#include <QFileDialog>
#include <QString>
#include <QStringList>

class QWidget;

namespace tarnovella::FilePickers {

// Where the next picker opens.
QString startFolder();
// Notes what a picker gave: a folder as it is, a file by its folder.
void noteChosen(const QString& path);

// A folder, or empty when the picker was cancelled.
QString chooseFolder(QWidget* parent, const QString& title = {});
// One file of the filter's kinds, or empty.
QString chooseFile(QWidget* parent, const QString& nameFilter, const QString& title = {});
// Any number of files of the filter's kinds, or none.
QStringList chooseFiles(QWidget* parent, const QString& nameFilter, const QString& title = {},
                        QFileDialog::Options options = {});

}  // namespace tarnovella::FilePickers
