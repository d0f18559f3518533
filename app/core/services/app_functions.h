#pragma once

#include "core/services/uuid_generator.h"
#include "core/models/local_object.h"
#include "core/models/remote_object.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tarnovella {

struct TextStyle;

// The one message that crosses into a compression worker.
struct CompressFilesData {
  QStringList filePaths;
  QString tempDirPath;
};

// One file made ready for an upload: its compressed copy, or the file itself when it is a picture that could
// not be shrunk (a failed write of the copy) or is of a kind sent as it is, or a refusal when it is no picture
// that can be opened at all (PictureCheck: an empty file, another kind of file under a photo's name, a frame
// too large to open, or data that does not decode): such a file is not to be uploaded, since the customer's
// gallery could not show it.
struct CompressedForUpload {
  QString path;
  std::optional<QString> refusal;  // why it is not a picture, in the user's words ("it is empty")
  bool operator==(const CompressedForUpload&) const = default;
};

// What an export did. It succeeds only when every pick was copied: a pick left out (its file missing or
// unreadable, its name unsafe, refused by the export folder or already taken there by another pick of the same
// export) is named in leftOut and makes the export fail, though the other picks are still copied. Only a failure
// of the export folder itself stops the run early.
struct ExportReport {
  bool success = false;  // every pick copied
  int filesCopied = 0;
  int missingSkipped = 0;
  int unsafeNamesRefused = 0;
  int nameClashes = 0;   // picks whose target another pick of this export had written (case twins)
  int namesRefused = 0;  // picks (files or folders) whose name the export folder refused, as a FAT stick does
  QStringList leftOut;   // "<path inside the export folder>: <why>", one per pick left out; the run went on
  // Why the export stopped early, when the export folder itself failed (full, gone, read-only), and how many
  // files of the picks it had not tried by then.
  QString error;
  int notTried = 0;
  QStringList logLines;  // developer-log lines of the run, written on the UI thread
};

// Static helpers shared by the features: import, compression, export, project PIN, stored user, toasts.
class AppFunctions final {
 public:
  AppFunctions() = delete;

  // --- import ---------------------------------------------------------------------------------------
  // Receives the nodes built by an import; the caller sends them to the photo-selection state holder
  // found above its screen (as its addObjectsToRaw event).
  using AddObjectsToRaw = std::function<void(std::vector<LocalObjectEntity>)>;

  // The random ids of dropped items come from this one generator of the process.
  static UuidGenerator uuid;

  // Platform choosers; tests replace them. An empty result means the user cancelled.
  static std::function<QString(QWidget*)> chooseFolder;
  static std::function<QStringList(QWidget*)> chooseImageFiles;

  static QCoro::Task<void> importFolders(QWidget* context, AddObjectsToRaw addObjectsToRaw);
  static QCoro::Task<void> importFiles(QWidget* context, AddObjectsToRaw addObjectsToRaw);
  // Picker form; throws ServiceError for a non-image file or an entry that is neither file nor folder.
  static QCoro::Task<LocalObjectEntity> buildLocalObject(QString path);
  // Drop form; items that are missing, not images or unreadable are left out.
  static QCoro::Task<std::vector<LocalObjectEntity>> parseDroppedItems(QStringList paths);

  // The accepted image extensions, tested on the text after the last "." of the whole path.
  static bool hasAcceptedImageExtension(const QString& path);

  // --- compression ----------------------------------------------------------------------------------
  // One result per input, in order: a compressed copy in a private temporary folder of the run, or the
  // input itself. Callers delete only results whose path differs from the input's.
  static QCoro::Task<QStringList> compressFiles(QStringList files);
  static QStringList compressFilesInWorker(const CompressFilesData& data);
  static QString compressImageInWorker(const QString& file, const QString& tempDirPath);
  static QString compressVideoInWorker(const QString& file);
  static QString compressPdfInWorker(const QString& file, const QString& tempDirPath);
  // The same work for one picture to upload, telling a file that is no picture we can open (PictureCheck)
  // apart from one that only could not be shrunk. Files of other kinds than the image extensions are refused,
  // or, for callers that take GIFs and BMPs too, checked by the rule and sent as they are.
  enum class OtherKinds { refused, sentAsTheyAre };
  static QCoro::Task<CompressedForUpload> compressForUpload(QString file, OtherKinds others = OtherKinds::refused);
  static CompressedForUpload compressForUploadInWorker(const QString& file, const QString& tempDirPath,
                                                       OtherKinds others = OtherKinds::refused);

  static constexpr int maxCompressedWidth = 1080;
  static constexpr int compressedJpegQuality = 70;

  // --- export of customer picks ---------------------------------------------------------------------
  static std::vector<LocalObjectEntity> buildSelectedLocalTree(const std::vector<LocalObjectEntity>& localNodes,
                                                               const std::vector<RemoteObjectEntity>& remoteNodes);
  // True only when every pick was copied (see ExportReport).
  static QCoro::Task<bool> exportCPFiles(QString exportFolderPath, std::vector<LocalObjectEntity> nodes);
  static QCoro::Task<ExportReport> exportCPFilesWithReport(QString exportFolderPath,
                                                           std::vector<LocalObjectEntity> nodes);

  // --- project PIN, stored user ---------------------------------------------------------------------
  static QString generateProjectPIN();
  static QCoro::Task<void> storeUser(QString userJson);
  static QCoro::Task<std::optional<QString>> getStoredUser();
  static QCoro::Task<void> clearStoredUser();

  // --- screen helpers -------------------------------------------------------------------------------
  // `details`: the whole list the text names only in part, for the toast's details view.
  static void showToast(const QString& text, const QStringList& details = {});
  static bool copyToClipboard(const QString& text);
  static double computeTextWidth(const QString& text, const TextStyle& style);
};

}  // namespace tarnovella
