// An application library for the host's tests: prints the arguments it was given as one JSON line, shows
// a dark screen, and can be told (by environment) to show nothing or to close its window once shown.
#include "tv_app.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {
TvMessengerRef appMessenger = nullptr;
}

extern "C" __attribute__((visibility("default"))) TvMessengerRef tv_host_test_app_messenger() { return appMessenger; }

extern "C" __attribute__((visibility("default"))) void tarnovella_app_main(const TvAppContext* context) {
  appMessenger = context->messenger;

  QJsonArray arguments;
  for (int i = 0; i < context->argument_count; ++i) arguments.append(QString::fromUtf8(context->arguments[i]));
  std::printf("ARGUMENTS %s\n", QJsonDocument(arguments).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);

  if (qEnvironmentVariableIsSet("TV_HOST_TEST_APP_NO_SCREEN")) return;

  auto* root = static_cast<QWidget*>(context->root_view);
  auto* screen = new QWidget(root);
  screen->setAutoFillBackground(true);
  QPalette palette = screen->palette();
  palette.setColor(QPalette::Window, QColor(0x12, 0x14, 0x1a));
  screen->setPalette(palette);
  if (!root->layout()) {
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  root->layout()->addWidget(screen);
  screen->show();

  if (qEnvironmentVariableIsSet("TV_HOST_TEST_APP_CLOSE")) {
    // Closes the top-level window the way its close button does, once it has been shown.
    auto* timer = new QTimer(screen);
    QObject::connect(timer, &QTimer::timeout, screen, [screen, timer] {
      QWidget* window = screen->window();
      if (window != screen && window->isVisible()) {
        timer->stop();
        window->close();
      }
    });
    timer->start(20);
  }
}
