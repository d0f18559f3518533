// The hand-over of the customer's picks on the cloud stand-in: a section widget in a shown window, picked
// files in a folder of the test's own, performance settings of the test's own, and every snack bar recorded
// as it shows. Time is virtual (VirtualTime).
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "core/async/clock.h"
#include "core/config/performance_settings.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "core/widgets/snack_bars.h"
#include "features/photo_selection/presentation/bloc/photo_selection_state.h"
#include "support/image_makers.h"
#include "support/tasks.h"

namespace tarnovella::testing {

// Every snack bar shown while it lives, in order (a new bar replaces the one before on the screen).
class SnackRecorder final : public QObject {
 public:
  struct Bar {
    QString message;
    QColor colour;
  };
  SnackRecorder() { qApp->installEventFilter(this); }
  std::vector<Bar> bars;
  QStringList messages() const {
    QStringList out;
    for (const Bar& bar : bars) out << bar.message;
    return out;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* bar = qobject_cast<SnackBar*>(watched)) bars.push_back({bar->message(), bar->background()});
    return false;
  }
};

// What the section, the settings and the picks of a hand-over test need; a fixture mixes it in.
class HandoverScene {
 public:
  HandoverScene() {
    preferences_ = std::make_unique<KeyValueStore>(picks_.filePath(QStringLiteral("preferences.json")));
    settings_ = std::make_unique<PerformanceSettingsService>(*preferences_);
    PerformanceSettingsService::setInstanceForTesting(settings_.get());
    section = std::make_unique<QWidget>();
    section->resize(1280, 720);
    section->show();
  }
  ~HandoverScene() {
    section.reset();
    PerformanceSettingsService::setInstanceForTesting(nullptr);
  }

  // The settings in force: exactly these (custom mode), the rest absent.
  void useSettings(const PerformanceSettings& settings) {
    run(settings_->savePerformanceMode(PerformanceMode::custom));
    run(settings_->saveSettings(settings));
  }

  // A picked file at `relative` under the picks folder (folders made as needed), and its node.
  LocalObjectEntity pick(const QString& relative, const QByteArray& bytes) {
    const QString path = picks_.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(writeBytes(path, bytes));
    return fileNode(path);
  }
  static LocalObjectEntity fileNode(const QString& path) {
    LocalObjectEntity node;
    node.id = QStringLiteral("id-") + path;
    node.name = QFileInfo(path).fileName();
    node.type = u'.' + QFileInfo(path).suffix();
    node.localFilePath = path;
    return node;
  }
  static LocalObjectEntity folderNode(const QString& name, std::vector<LocalObjectEntity> children) {
    LocalObjectEntity node;
    node.id = QStringLiteral("id-") + name;
    node.name = name;
    node.type = QStringLiteral("folder");
    node.children = makeNodeList(std::move(children));
    return node;
  }
  QString picksPath(const QString& relative) const { return picks_.filePath(relative); }

  // A loaded project whose open customer-picked folder is the root holding these nodes.
  static PhotoSelectionState pickedState(std::vector<LocalObjectEntity> nodes, const QString& projectId = "p1") {
    PhotoSelectionState::Data data;
    data.project.id = projectId;
    LocalObjectEntity root = folderNode(QStringLiteral("root"), std::move(nodes));
    root.id = QStringLiteral("root");
    root.type.clear();
    data.cpData = root;
    return data;
  }

  static QByteArray jpeg(int width, int height, QColor colour = QColor(0x33, 0x66, 0x99)) {
    return encodeImage(solidImage(width, height, colour), "JPEG");
  }
  // A small JPEG padded to `bytes` (decoders ignore what follows the image's end).
  static QByteArray paddedJpeg(qint64 bytes, QColor colour) {
    QByteArray data = jpeg(64, 48, colour);
    if (bytes > data.size()) data.append(QByteArray(bytes - data.size(), '\0'));
    return data;
  }
  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  static QString md5Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64());
  }

  std::unique_ptr<QWidget> section;
  SnackRecorder snacks;

 private:
  QTemporaryDir picks_;
  std::unique_ptr<KeyValueStore> preferences_;
  std::unique_ptr<PerformanceSettingsService> settings_;
};

}  // namespace tarnovella::testing
