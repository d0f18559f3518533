// The album document handed to its writer, the library album_pdf.so, which is loaded here at the first album PDF.
#include "core/services/album_pdf_writer.h"

#include "core/services/pdf_generation_service.h"
#include "core/services/service_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

#include <algorithm>

namespace tarnovella {
namespace {

struct Writer {
  album_pdf::WriteFunction* write = nullptr;
  QString error;  // why there is none
};

// The folders the writer may lie in: the one of the code that loads it, which in the program is app.so's, the data
// folder; for tests and benchmarks of a build tree, that folder's "data", or bin/data beside it.
QStringList writerFolders() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&writerFolders), &info) == 0 || !info.dli_fname) return {};
  const QDir own = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir();
  return {own.path(), own.filePath(QStringLiteral("data")), own.filePath(QStringLiteral("../bin/data"))};
}

Writer loadWriter() {
  Writer writer;
  const QStringList folders = writerFolders();
  for (const QString& folder : folders) {
    const QString path = QDir(folder).filePath(QLatin1String(album_pdf::kLibraryName));
    if (!QFileInfo::exists(path)) continue;
    // Kept for the rest of the process.
    void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      writer.error = QString::fromLocal8Bit(dlerror());
      return writer;
    }
    writer.write = reinterpret_cast<album_pdf::WriteFunction*>(dlsym(library, album_pdf::kEntryName));
    if (!writer.write) writer.error = QString::fromLocal8Bit(dlerror());
    return writer;
  }
  writer.error = QStringLiteral("%1 is not in %2").arg(QLatin1String(album_pdf::kLibraryName), folders.join(u", "));
  return writer;
}

// Loaded once, by the first caller of any thread.
const Writer& writer() {
  static const Writer loaded = loadWriter();
  return loaded;
}

}  // namespace

QString PdfGenerationService::formatDate(const QDateTime& time) {
  const QDate d = time.date();
  const QTime t = time.time();
  return QStringLiteral("%1/%2/%3 at %4:%5")
      .arg(d.day())
      .arg(d.month())
      .arg(d.year())
      .arg(t.hour(), 2, 10, QChar(u'0'))
      .arg(t.minute(), 2, 10, QChar(u'0'));
}

QByteArray PdfGenerationService::generatePdfBytes(const DigitalAlbumEntity& album,
                                                  const PdfProcessedImages& processedImages) {
  album_pdf::Document document;
  document.name = album.name;
  document.description = album.description;
  document.pageCount = int(album.pages.size());
  document.generatedOn = formatDate(QDateTime::currentDateTime());
  std::vector<AlbumPageEntity> pages = album.pages.items();
  std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  for (const auto& page : pages) {
    const auto found = processedImages.find(page.id);
    // A page without a usable image becomes the error page.
    if (found == processedImages.end() || !found->second.hasBytes() || found->second.width <= 0 ||
        found->second.height <= 0)
      document.pages.emplace_back();
    else
      document.pages.push_back(album_pdf::PageImage{found->second.bytes, found->second.width, found->second.height});
  }
  const Writer& loaded = writer();
  if (!loaded.write) throw ServiceError(QStringLiteral("Cannot load the PDF writer: ") + loaded.error);
  QByteArray pdf;
  QString error;
  if (!loaded.write(document, pdf, error)) throw ServiceError(error);
  return pdf;
}

}  // namespace tarnovella
