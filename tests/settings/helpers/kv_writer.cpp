// A second process for the key-value store's tests: writes `<tag>_k0` .. `<tag>_k19` into the store at
// <path>, as another instance of the program would. Usage: settings_kv_writer <path> <tag>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <exception>

#include "core/storage/key_value_store.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <store file> <tag>\n", argv[0]);
    return 2;
  }
  try {
    tarnovella::KeyValueStore store(QString::fromLocal8Bit(argv[1]));
    const QString tag = QString::fromLocal8Bit(argv[2]);
    for (int k = 0; k < 20; ++k) store.setString(QStringLiteral("%1_k%2").arg(tag).arg(k), QString::number(k));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
