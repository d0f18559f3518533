/*
 * Checks how folders and files on disk become LocalObjectEntity trees, and how project folders are
 * made and filled. Two walks are compared over the same real directories: the picker's
 * buildLocalObject() and the drop's parseDroppedItems(), which differ in ids, dates, extension
 * case, links and what an unreadable entry costs. importFiles() and importFolders() take their
 * paths from the replaceable choosers in AppFunctions and hand the nodes to a callback, so a test
 * sets the chooser first and then looks at what the callback got. The unreadable case starts this
 * program again without root's rights.
 */
#include "core/bloc/toast_sink.h"
#include "core/services/app_functions.h"
#include "core/services/local_storage_service.h"
#include "support/image_makers.h"
#include "support/tasks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tarnovella {
namespace {

using testing::run;

// The pointer leads into the folder's own child list and is good while that list lives. Null
// stands for no list as well as for no match, and names are compared exactly, with case and
// Unicode form.
const LocalObjectEntity* childNamed(const LocalObjectEntity& folder, const QString& name) {
  if (!folder.children) return nullptr;
  for (const auto& child : *folder.children)
    if (child.name == name) return &child;
  return nullptr;
}

// The files of a tree, depth first.
QStringList filesUnder(const LocalObjectEntity& node) {
  // A folder adds nothing for itself, so the length of the result is the number of files and an
  // empty folder does not show in it.
  if (!node.isFolder()) return {node.localFilePath};
  QStringList files;
  if (node.children)
    for (const auto& child : *node.children) files << filesUnder(child);
  return files;
}

class ImportTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The image filter goes by the last
  // extension: x.jpeg.png is an image, y.jpg.txt is not. That leaves three children for a walk of
  // root: A.JPG, x.jpeg.png and the empty folder.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path() + QStringLiteral("/shoot");
    // An image with an upper-case extension, a text file, an empty sub-folder, two double extensions.
    ASSERT_TRUE(testing::writeImage(root + QStringLiteral("/A.JPG"), testing::gradientImage(40, 30), "JPEG"));
    ASSERT_TRUE(testing::writeBytes(root + QStringLiteral("/notes.txt"), "hello"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/empty")));
    ASSERT_TRUE(testing::writeImage(root + QStringLiteral("/x.jpeg.png"), testing::gradientImage(8, 8), "PNG"));
    ASSERT_TRUE(testing::writeBytes(root + QStringLiteral("/y.jpg.txt"), "not an image"));
  }
  QTemporaryDir dir;
  QString root;
};

// One folder read both ways. The picker gives time-based ids, one moment for createdAt and
// updatedAt, and ".JPG" as written; the drop gives random ids, the file's own modification time
// and ".jpg".
TEST_F(ImportTest, PickerAndDropFormsOfOneFolder) {
  const LocalObjectEntity picked = run(AppFunctions::buildLocalObject(root));
  EXPECT_EQ(picked.type, QStringLiteral("folder"));
  EXPECT_EQ(picked.name, QStringLiteral("shoot"));
  EXPECT_EQ(picked.localFilePath, root);
  EXPECT_EQ(picked.size, 0.0);
  ASSERT_TRUE(picked.children);
  EXPECT_EQ(picked.children->size(), 3u);
  const auto* image = childNamed(picked, QStringLiteral("A.JPG"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->type, QStringLiteral(".JPG"));  // picker keeps the case
  EXPECT_EQ(image->size, double(QFileInfo(root + QStringLiteral("/A.JPG")).size()));
  EXPECT_FALSE(image->children);
  EXPECT_EQ(QUuid::fromString(image->id).version(), QUuid::Time);
  EXPECT_EQ(image->createdAt, image->updatedAt);
  const auto* empty = childNamed(picked, QStringLiteral("empty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->type, QStringLiteral("folder"));
  ASSERT_TRUE(empty->children);
  // An empty folder is kept, with a list that is present and empty; for a file the list is unset.
  EXPECT_TRUE(empty->children->empty());
  EXPECT_NE(childNamed(picked, QStringLiteral("x.jpeg.png")), nullptr);
  EXPECT_EQ(childNamed(picked, QStringLiteral("y.jpg.txt")), nullptr);
  EXPECT_EQ(childNamed(picked, QStringLiteral("notes.txt")), nullptr);

  const auto dropped = run(AppFunctions::parseDroppedItems({root}));
  ASSERT_EQ(dropped.size(), 1u);
  const auto* droppedImage = childNamed(dropped[0], QStringLiteral("A.JPG"));
  ASSERT_NE(droppedImage, nullptr);
  EXPECT_EQ(droppedImage->type, QStringLiteral(".jpg"));  // drop lower-cases
  EXPECT_EQ(QUuid::fromString(droppedImage->id).version(), QUuid::Random);
  EXPECT_EQ(droppedImage->updatedAt, QFileInfo(root + QStringLiteral("/A.JPG")).lastModified());
  ASSERT_NE(childNamed(dropped[0], QStringLiteral("empty")), nullptr);
  EXPECT_TRUE(childNamed(dropped[0], QStringLiteral("empty"))->children->empty());
  EXPECT_EQ(dropped[0].children->size(), 3u);
}

// Both forms list a folder as the desktop's file manager shows it, whatever order the disk keeps: folders first,
// then files, by name without regard to case, numbers by their value.
TEST_F(ImportTest, BothFormsListAFolderAsTheDesktopShowsIt) {
  const QString shoot = dir.path() + QStringLiteral("/ordered");
  // The bytes are no pictures, so neither walk rejects a file for its content. "img_02b" stands
  // between "IMG_2" and "img_10" because 02 counts as 2 and the text behind the number then
  // decides; compared character by character, both "img_02b" and "img_10" would come before
  // "IMG_2".
  for (const char* name : {"img_10.jpg", "IMG_2.jpg", "b.png", "A.webp", "img_02b.jpg"})
    ASSERT_TRUE(testing::writeBytes(shoot + u'/' + QString::fromLatin1(name), "photo"));
  for (const char* name : {"Day10", "day2", "Day1"})
    ASSERT_TRUE(QDir().mkpath(shoot + u'/' + QString::fromLatin1(name)));
  const QStringList expected{"Day1", "day2", "Day10", "A.webp", "b.png", "IMG_2.jpg", "img_02b.jpg", "img_10.jpg"};
  for (const LocalObjectEntity& folder :
       {run(AppFunctions::buildLocalObject(shoot)), run(AppFunctions::parseDroppedItems({shoot})).front()}) {
    QStringList names;
    for (const LocalObjectEntity& child : *folder.children) names << child.name;
    EXPECT_EQ(names.join(", ").toStdString(), expected.join(", ").toStdString());
  }
}

TEST_F(ImportTest, PickerRefusesNonImagesAndStopsAtLinkLoops) {
  // A file given as the root has to be an image; otherwise the call throws instead of returning an
  // empty node.
  EXPECT_THROW(run(AppFunctions::buildLocalObject(root + QStringLiteral("/notes.txt"))), std::exception);

  // A link back to the chosen folder and one to its parent: both would recurse for ever if entered.
  ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/empty/back-to-shoot")));
  ASSERT_TRUE(QFile::link(dir.path(), root + QStringLiteral("/up")));
  // At this point dir holds nothing but shoot, so "up" is entered and finds nothing new. The four
  // children are A.JPG, x.jpeg.png, empty and up; back-to-shoot is left out, which leaves "empty"
  // without children.
  const LocalObjectEntity picked = run(AppFunctions::buildLocalObject(root));
  // "up" is entered (its target is not on the branch), but the chosen folder inside it is not again.
  EXPECT_EQ(picked.children->size(), 4u);
  const auto* up = childNamed(picked, QStringLiteral("up"));
  ASSERT_NE(up, nullptr);
  ASSERT_TRUE(up->children);
  EXPECT_EQ(childNamed(*up, QStringLiteral("shoot")), nullptr);
  const auto* empty = childNamed(picked, QStringLiteral("empty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->children->empty());

  // A link to a folder off the branch is followed.
  const QString other = dir.path() + QStringLiteral("/other");
  // This folder lies in dir, so from here on "up" reaches it as well as "linked" does.
  ASSERT_TRUE(testing::writeImage(other + QStringLiteral("/b.png"), testing::gradientImage(4, 4), "PNG"));
  ASSERT_TRUE(QFile::link(other, root + QStringLiteral("/linked")));
  const LocalObjectEntity again = run(AppFunctions::buildLocalObject(root));
  const auto* linked = childNamed(again, QStringLiteral("linked"));
  ASSERT_NE(linked, nullptr);
  ASSERT_TRUE(linked->children);
  // b.png is reached through "linked" and through "up/other": it is taken once, by whichever comes first.
  const QStringList found = filesUnder(again);
  EXPECT_EQ(found.filter(QStringLiteral("b.png")).size(), 1) << found.join(u' ').toStdString();
  // Nodes keep the path by which the file was reached, not the one the link resolves to.
  EXPECT_TRUE(found.contains(root + QStringLiteral("/linked/b.png")) ||
              found.contains(root + QStringLiteral("/up/other/b.png")));

  // The drop form never follows links.
  const auto dropped = run(AppFunctions::parseDroppedItems({root}));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(childNamed(dropped[0], QStringLiteral("linked")), nullptr);
  EXPECT_EQ(childNamed(dropped[0], QStringLiteral("up")), nullptr);
}

TEST_F(ImportTest, APhotoReachedThroughAFileLinkAndAFolderLinkIsImportedOnce) {
  const QString real = dir.path() + QStringLiteral("/real");
  ASSERT_TRUE(testing::writeImage(real + QStringLiteral("/p.jpg"), testing::gradientImage(8, 8), "JPEG"));
  // This folder holds two links and no file of its own, so finding p.jpg once means that the walk
  // tells files apart by what the links lead to and not by path.
  const QString walk = dir.path() + QStringLiteral("/walk");
  ASSERT_TRUE(QDir().mkpath(walk));
  ASSERT_TRUE(QFile::link(real + QStringLiteral("/p.jpg"), walk + QStringLiteral("/a-link.jpg")));
  ASSERT_TRUE(QFile::link(real, walk + QStringLiteral("/b-folder-link")));
  const LocalObjectEntity picked = run(AppFunctions::buildLocalObject(walk));
  EXPECT_EQ(filesUnder(picked).size(), 1) << filesUnder(picked).join(u' ').toStdString();

  // The file picker: the photo and a link to it, chosen together, are one node.
  std::vector<LocalObjectEntity> sent;
  AppFunctions::chooseImageFiles = [&](QWidget*) {
    return QStringList{real + QStringLiteral("/p.jpg"), walk + QStringLiteral("/a-link.jpg")};
  };
  run(AppFunctions::importFiles(nullptr, [&](std::vector<LocalObjectEntity> nodes) { sent = std::move(nodes); }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].localFilePath, real + QStringLiteral("/p.jpg"));

  // A second import is a new walk: the photo is taken again.
  EXPECT_EQ(filesUnder(run(AppFunctions::buildLocalObject(walk))).size(), 1);
}

// The link's target does not exist, so it is neither file nor folder. The picker gives up the
// whole import over it; the drop passes over it and keeps the three ordinary children.
TEST_F(ImportTest, BrokenLinkFailsPickerButNotDrop) {
  ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/gone"), root + QStringLiteral("/broken")));
  try {
    run(AppFunctions::buildLocalObject(root));
    FAIL() << "a broken link must fail the picker import";
  } catch (const std::exception& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Unsupported entity type: Link: '"))) << e.what();
  }
  int sent = 0;
  AppFunctions::chooseFolder = [&](QWidget*) { return root; };
  // importFolders() does not let the exception out: run() returns normally, and the callback is
  // not called, not even with an empty list.
  run(AppFunctions::importFolders(nullptr, [&](std::vector<LocalObjectEntity>) { ++sent; }));
  EXPECT_EQ(sent, 0);

  const auto dropped = run(AppFunctions::parseDroppedItems({root}));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].children->size(), 3u);
}

// Four items go in and two come out, in the order they were dropped: the text file and the missing
// path vanish without an exception. A.JPG is an item of its own although root holds it too.
TEST_F(ImportTest, DropLeavesOutMissingPathsAndNonImages) {
  const QString image = root + QStringLiteral("/A.JPG");
  const auto dropped = run(AppFunctions::parseDroppedItems(
      {root + QStringLiteral("/notes.txt"), dir.path() + QStringLiteral("/no-such-folder"), image, root}));
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].localFilePath, image);
  EXPECT_EQ(dropped[0].type, QStringLiteral(".jpg"));
  EXPECT_EQ(dropped[1].type, QStringLiteral("folder"));
  EXPECT_NE(dropped[0].id, dropped[1].id);
}

TEST_F(ImportTest, NonAsciiAndDecomposedNamesArePreserved) {
  // The two names look alike but differ in code units: "e" followed by U+0301 against the single
  // U+00E9. The file system has to keep both, and a walk that normalised names would no longer
  // find one of the files.
  const QString nfd = QStringLiteral("Cafe\u0301 \u5199\u771f.jpg");  // e + combining acute
  const QString nfc = QStringLiteral("Caf\u00e9 \u5199\u771f.jpg");
  const QString folder = dir.path() + QStringLiteral("/\u0421\u044a\u0435\u043c\u043a\u0430");  // Cyrillic
  ASSERT_TRUE(testing::writeImage(folder + u'/' + nfd, testing::gradientImage(4, 4), "JPEG"));
  ASSERT_TRUE(testing::writeImage(folder + u'/' + nfc, testing::gradientImage(6, 6), "JPEG"));
  for (const auto& node :
       {run(AppFunctions::buildLocalObject(folder)), run(AppFunctions::parseDroppedItems({folder}))[0]}) {
    EXPECT_EQ(node.name, QStringLiteral("\u0421\u044a\u0435\u043c\u043a\u0430"));
    ASSERT_EQ(node.children->size(), 2u);
    const auto* decomposed = childNamed(node, nfd);
    const auto* composed = childNamed(node, nfc);
    ASSERT_NE(decomposed, nullptr);
    ASSERT_NE(composed, nullptr);
    EXPECT_TRUE(QFileInfo(decomposed->localFilePath).isFile());
    // The pictures are 4 x 4 and 6 x 6, so unequal sizes show that each name still leads to its
    // own file.
    EXPECT_NE(decomposed->size, composed->size);
  }
}

TEST_F(ImportTest, FilePickerKeepsOrderAndCancelSendsNothing) {
  QStringList chosen;
  for (int i = 0; i < 3; ++i) {
    // The names run 2.png, 1.png, 0.png in the order chosen, so a result sorted by name would fail
    // the order check.
    const QString path = dir.path() + QStringLiteral("/pick/%1.png").arg(2 - i);
    ASSERT_TRUE(testing::writeImage(path, testing::gradientImage(4 + i, 4), "PNG"));
    chosen << path;
  }
  chosen << root + QStringLiteral("/notes.txt");
  // Holds one entry for each call of the callback, so a cancelled import shows as no new entry and
  // not as an empty one.
  std::vector<std::vector<LocalObjectEntity>> events;
  const auto sink = [&](std::vector<LocalObjectEntity> nodes) { events.push_back(std::move(nodes)); };
  AppFunctions::chooseImageFiles = [&](QWidget*) { return chosen; };
  run(AppFunctions::importFiles(nullptr, sink));
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[0][i].localFilePath, chosen[i]);
  EXPECT_NE(events[0][0].id, events[0][1].id);
  EXPECT_NE(events[0][1].id, events[0][2].id);

  AppFunctions::chooseImageFiles = [](QWidget*) { return QStringList(); };
  AppFunctions::chooseFolder = [](QWidget*) { return QString(); };
  run(AppFunctions::importFiles(nullptr, sink));
  run(AppFunctions::importFolders(nullptr, sink));
  EXPECT_EQ(events.size(), 1u);

  AppFunctions::chooseFolder = [&](QWidget*) { return root; };
  run(AppFunctions::importFolders(nullptr, sink));
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(events[1].size(), 1u);
  EXPECT_EQ(events[1][0].localFilePath, root);
}

// Root reads every folder, so the unreadable case runs in a copy of this test program as "nobody".
bool runAsUnprivileged(const char* testName) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TV_MEDIA_UNPRIVILEGED"), QStringLiteral("1"));
  env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
  env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  env.remove(QStringLiteral("XDG_DATA_HOME"));
  env.remove(QStringLiteral("XDG_CONFIG_HOME"));
  child.setProcessEnvironment(env);
  // setpriv changes user and group to 65534 and clears the supplementary groups, through which
  // some of root's access could remain. The filter finds the test by its name in whatever suite it
  // stands.
  child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                          QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                                          QStringLiteral("--gtest_filter=*.") + QString::fromUtf8(testName)});
  if (!child.waitForFinished(60000)) return false;
  if (child.exitCode() != 0) {
    ADD_FAILURE() << child.readAllStandardOutput().toStdString() << child.readAllStandardError().toStdString();
    return false;
  }
  // Exit code 0 is not proof enough, since a skipped test ends with 0 too. The summary line shows
  // that one test ran and passed.
  return child.readAllStandardOutput().contains("[  PASSED  ] 1 test");
}

TEST(ImportUnreadableTest, UnreadableFolderFailsPickerAndLeavesDropFolderOut) {
  // Permission bits do not hold root back, so the case is handed to a child process and its result
  // taken over. In the child geteuid() is 65534, so it goes on to the body below instead of
  // starting another.
  if (::geteuid() == 0) {
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) GTEST_SKIP() << "setpriv missing";
    EXPECT_TRUE(runAsUnprivileged("UnreadableFolderFailsPickerAndLeavesDropFolderOut"));
    return;
  }
  QTemporaryDir dir;
  const QString root = dir.path() + QStringLiteral("/shoot");
  ASSERT_TRUE(testing::writeImage(root + QStringLiteral("/ok.jpg"), testing::gradientImage(4, 4), "JPEG"));
  const QString locked = root + QStringLiteral("/locked/deeper");
  ASSERT_TRUE(testing::writeImage(locked + QStringLiteral("/hidden.jpg"), testing::gradientImage(4, 4), "JPEG"));
  // The rights are taken away after hidden.jpg was written, since nothing can be put there
  // afterwards. Only the inner folder is closed: root and "locked" can still be listed, so the
  // walk meets the failure two levels down.
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
  const QString single = dir.path() + QStringLiteral("/single.jpg");
  ASSERT_TRUE(testing::writeImage(single, testing::gradientImage(4, 4), "JPEG"));

  EXPECT_THROW(run(AppFunctions::buildLocalObject(root)), std::exception);
  QStringList toasts;
  // The handler writes to the local toasts, so the previous one is put back right after the drop.
  const ToastSink::Handler previous = ToastSink::install([&](const QString& text) { toasts << text; });
  const auto dropped = run(AppFunctions::parseDroppedItems({root, single}));
  ToastSink::install(previous);
  ASSERT_EQ(dropped.size(), 1u);  // the folder goes as a whole, the other item still arrives
  EXPECT_EQ(dropped[0].localFilePath, single);
  // ... and the user hears which folder could not be read.
  EXPECT_EQ(toasts,
            QStringList{QStringLiteral("Could not read the folder \"%1\": \"shoot\" was not imported.").arg(locked)});
  // QTemporaryDir has to list this folder to remove it when the test ends, which the owner cannot
  // do without these rights.
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(LocalStorageServiceTest, ProjectFoldersAndCopies) {
  // Asking twice gives one path, whether or not the folder is already there. The path ends in a
  // slash, so a file name can be appended as it is.
  const auto first = run(LocalStorageService::getLocalStorageRootPath(QStringLiteral("p-123")));
  const auto second = run(LocalStorageService::getLocalStorageRootPath(QStringLiteral("p-123")));
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->endsWith(QStringLiteral("/tarno-vella/projects/p-123/")));
  EXPECT_TRUE(first->startsWith(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
  EXPECT_TRUE(QDir(*first).exists());
  EXPECT_TRUE(run(LocalStorageService::createProjectFolderStructure(QStringLiteral("p-456"))));
  EXPECT_TRUE(QDir(*LocalStorageService::projectFolderPath(QStringLiteral("p-456"))).exists());

  // A project id is joined into a path: it must be one plain segment.
  for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escape"),
                             QStringLiteral("a/b"), QString::fromUtf8("a\0b", 3)}) {
    // An id such as "../escape" would lead out of "projects" into its parent folder, and "a/b"
    // into a nested one. Both calls refuse these ids, one with an empty optional and the other
    // with false.
    EXPECT_FALSE(run(LocalStorageService::getLocalStorageRootPath(bad))) << bad.toStdString();
    EXPECT_FALSE(run(LocalStorageService::createProjectFolderStructure(bad))) << bad.toStdString();
  }
  // A backslash is an ordinary character of a file name here.
  const auto backslash = run(LocalStorageService::getLocalStorageRootPath(QStringLiteral("a\\b")));
  ASSERT_TRUE(backslash);
  EXPECT_TRUE(backslash->endsWith(QStringLiteral("/projects/a\\b/")));

  QTemporaryDir dir;
  const QString source = dir.path() + QStringLiteral("/src.jpg");
  ASSERT_TRUE(testing::writeBytes(source, "photo bytes"));
  // The target's folder is not made on the way: with "none" missing the copy fails, as it does
  // with a missing source. Both come back as false, without an exception.
  EXPECT_FALSE(run(LocalStorageService::writeFileToLocalFolder(source, dir.path() + QStringLiteral("/none/x.jpg"))));
  EXPECT_FALSE(run(LocalStorageService::writeFileToLocalFolder(dir.path() + QStringLiteral("/missing.jpg"),
                                                               dir.path() + QStringLiteral("/x.jpg"))));
  const QString target = *first + QStringLiteral("src.jpg");
  ASSERT_TRUE(testing::writeBytes(target, "older"));
  EXPECT_TRUE(run(LocalStorageService::writeFileToLocalFolder(source, target)));
  QFile copy(target);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("photo bytes"));
  copy.close();
  // A file copied onto itself (an import from inside the project folder) stays intact.
  EXPECT_TRUE(run(LocalStorageService::writeFileToLocalFolder(target, target)));
  // A copy that cleared its target first would have emptied its own source by now.
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("photo bytes"));
}

}  // namespace
}  // namespace tarnovella
