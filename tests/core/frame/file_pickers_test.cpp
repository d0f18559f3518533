#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "core/widgets/file_pickers.h"
#include "support/pointer.h"

namespace tarnovella {
namespace {

// Answers the next Qt file dialog as the user does: notes the folder it opened in, types `answer` into its name
// field and clicks its accept button.
void answerNextPicker(QString* openedIn, const QString& answer) {
  QTimer::singleShot(0, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    *openedIn = dialog->directory().absolutePath();
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(answer);
    QPushButton* accept = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    ASSERT_NE(accept, nullptr);
    testing::pointer::click(accept);
  });
}

TEST(FramePickers, OpenInTheLastFolderChosenInAnyPickerElseInPicturesElseAtHome) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_CONFIG_HOME");  // the Pictures folder is the home's own
  const auto restore = std::unique_ptr<void, std::function<void(void*)>>(reinterpret_cast<void*>(1),
                                                                         [&](void*) { qputenv("HOME", oldHome); });
  QWidget window;
  window.resize(900, 700);
  window.show();

  // The user's Pictures folder as the desktop names it (the home's "Pictures" unless the user's folders say otherwise).
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString shoot = pictures + "/Shoot";
  ASSERT_FALSE(QFileInfo(pictures).exists());
  EXPECT_EQ(FilePickers::startFolder(), home.path()) << "no Pictures folder: the home folder";
  ASSERT_TRUE(QDir().mkpath(shoot));
  ASSERT_TRUE(QDir(home.path()).mkpath("Other"));
  QFile picture(home.filePath("Other/a.jpg"));
  ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
  picture.close();

  // Qt's own pickers, answered with the mouse: each opens where the one before it was left.
  QString openedIn;
  answerNextPicker(&openedIn, shoot);
  EXPECT_EQ(FilePickers::chooseFolder(&window), shoot);
  EXPECT_EQ(openedIn, pictures);
  answerNextPicker(&openedIn, home.filePath("Other/a.jpg"));
  EXPECT_EQ(FilePickers::chooseFiles(&window, "Images (*.jpg)"), QStringList{home.filePath("Other/a.jpg")});
  EXPECT_EQ(openedIn, shoot);
  answerNextPicker(&openedIn, home.filePath("Other/a.jpg"));
  EXPECT_EQ(FilePickers::chooseFile(&window, "Images (*.jpg)"), home.filePath("Other/a.jpg"));
  EXPECT_EQ(openedIn, home.filePath("Other"));

  // A cancelled picker changes nothing; a folder removed since is passed over.
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
  EXPECT_EQ(FilePickers::chooseFolder(&window), QString());
  EXPECT_EQ(FilePickers::startFolder(), home.filePath("Other"));
  ASSERT_TRUE(QDir(home.filePath("Other")).removeRecursively());
  EXPECT_EQ(FilePickers::startFolder(), pictures);
}

}  // namespace
}  // namespace tarnovella
