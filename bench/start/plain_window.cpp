// The anchor of the start and idle benchmarks: a plain Qt Widgets window of the program's size with one line
// of text, built with the same Qt and flags as the program.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Plain window"));
  window.move(10, 10);
  window.resize(1280, 720);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("A plain window"), &window), 0, Qt::AlignCenter);
  window.show();
  return app.exec();
}
