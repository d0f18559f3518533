#pragma once

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/async/clock.h"
#include "core/bloc/subscription.h"
#include "features/digital_album/presentation/bloc/digital_album_bloc.h"
#include "features/home/domain/entities/project_entity.h"

class QGraphicsEffect;
class QGridLayout;
class QVBoxLayout;

namespace tarnovella {

class UnreadableNotice;

class AlbumPageUpload;
class PageStrip;
class Spinner;

// One album on the album screen: name and date with the menu, description, page strip, page count and status,
// and the buttons for adding pages and for the PDF.
class AlbumCard final : public QFrame {
  Q_OBJECT

 public:
  AlbumCard(const DigitalAlbumEntity& album, bool mobile, QWidget* parent);
  const DigitalAlbumEntity& album() const { return album_; }
  QToolButton* menuButton() const { return menuButton_; }
  PageStrip* strip() const { return strip_; }
  // The buttons of the bottom row, in order ("Add Pages", then "Generate", "Generating..." or "Regenerate").
  QList<QPushButton*> actionButtons() const { return buttons_; }
  QWidget* descriptionLine() const { return description_; }
  // Shows the card fading in and growing from 0.8 to its size over 300 ms, timed on the clock seam.
  void animateIn();
  bool isAnimating() const { return animation_ != 0; }

 Q_SIGNALS:
  void addPagesRequested();
  void generateRequested();
  void regenerateRequested();

 private:
  void step(qint64 startedMs);

  DigitalAlbumEntity album_;
  QToolButton* menuButton_ = nullptr;
  PageStrip* strip_ = nullptr;
  QWidget* description_ = nullptr;
  QList<QPushButton*> buttons_;
  QGraphicsEffect* fade_ = nullptr;
  Clock::TimerId animation_ = 0;
};

// The digital albums of one project, in the project-detail shell's album tab. It keeps no album data: it
// sends every action to the application-wide DigitalAlbumBloc and draws that holder's states.
class DigitalAlbumPage final : public QWidget {
  Q_OBJECT

 public:
  explicit DigitalAlbumPage(ProjectEntity project, QWidget* parent = nullptr);
  ~DigitalAlbumPage() override;

  const ProjectEntity& project() const { return project_; }

  struct MenuEntry {
    QString label;
    QString value;
    bool operator==(const MenuEntry&) const = default;
  };
  // The card menu of an album, in order.
  static QList<MenuEntry> menuEntries(const DigitalAlbumEntity& album);
  // Whether a generation of the album runs now; an album stored as generating that nothing generates is
  // offered the generation again.
  static bool isGenerating(const DigitalAlbumEntity& album);
  // Why the album takes no new pages now (its status, its page limit), or nothing when it takes them.
  static QString addPagesRefusal(const DigitalAlbumEntity& album);
  static QString formatDate(const DateTime& time);
  static QString formatFileSize(qint64 bytes);
  static constexpr int kMobileBelow = 768;

  enum class View { loading, albums, empty, error };
  View view() const { return view_; }
  QString loadingText() const { return loadingText_; }
  QString errorText() const { return errorText_; }
  int columns() const { return columns_; }
  QList<AlbumCard*> cards() const;
  AlbumCard* card(const QString& albumId) const;
  QToolButton* refreshButton() const { return refreshButton_; }
  QToolButton* createButton() const { return fab_; }
  bool isRefreshing() const { return refreshing_; }

  // The actions of the screen, as its buttons, menus and gestures run them.
  void loadAlbums();
  void pullToRefresh();
  void showCreateAlbumDialog();
  void handleAlbumAction(const QString& value, const DigitalAlbumEntity& album);
  void reorderPages(const DigitalAlbumEntity& album, int oldIndex, int newIndex);
  void showPageDetailDialog(const AlbumPageEntity& page);
  void removePageFromAlbum(const QString& albumId, const AlbumPageEntity& page);
  void generateAlbum(const DigitalAlbumEntity& album);
  void regenerateAlbum(const DigitalAlbumEntity& album);
  void showAlbumDetails(const DigitalAlbumEntity& album);
  void shareAlbum(const DigitalAlbumEntity& album);
  void copyPdfUrl(const DigitalAlbumEntity& album);
  void deleteAlbum(const DigitalAlbumEntity& album);
  void showErrorDialog(const QString& title, const QString& message);
  // The page's uploads of image files as new pages (the add-pages dialog and its runs).
  AlbumPageUpload* pageUpload() const { return upload_; }
  // What "Add Pages" opens instead of the page's own add-pages dialog.
  void setAddPagesHandler(std::function<void(const DigitalAlbumEntity&)> handler) { addPages_ = std::move(handler); }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void start();
  void send(DigitalAlbumEvent event);
  void onState(const DigitalAlbumState& state);
  void render(const DigitalAlbumState& state);
  void setContent(QWidget* content, View view);
  bool isMobile() const { return width() < kMobileBelow; }
  QWidget* buildHeader();
  QWidget* buildLoadingState(bool compact, const QString& text);
  QWidget* buildErrorState(const QString& message, bool mobile);
  QWidget* buildEmptyState(bool mobile);
  QWidget* buildAlbumsList(const DigitalAlbumList& albums, bool mobile);
  AlbumCard* buildAlbumCard(const DigitalAlbumEntity& album, bool mobile);
  void layoutGrid();
  void openMenu(AlbumCard* card);
  void placeFloatingButton();
  void openAddPages(const DigitalAlbumEntity& album);
  void showShareResult(const AlbumShareEntity& share);
  // Runs `step` after `delay` on the clock seam, only while this page lives.
  void later(std::chrono::milliseconds delay, std::function<void()> step);

  ProjectEntity project_;
  std::shared_ptr<DigitalAlbumBloc> bloc_;
  ScopedSubscription subscription_;
  bool started_ = false;
  View view_ = View::loading;
  QString loadingText_;
  QString errorText_;
  int columns_ = 2;
  bool refreshing_ = false;
  bool renderedMobile_ = false;
  std::optional<DigitalAlbumState> shown_;
  std::set<QString> seenAlbums_;
  std::map<QString, int> stripOffsets_;
  int gridOffset_ = 0;
  std::function<void(const DigitalAlbumEntity&)> addPages_;
  AlbumPageUpload* upload_ = nullptr;
  std::set<Clock::TimerId> timers_;

  QVBoxLayout* column_ = nullptr;
  QWidget* header_ = nullptr;
  UnreadableNotice* unreadable_ = nullptr;
  QToolButton* refreshButton_ = nullptr;
  Spinner* pullIndicator_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> grid_;
  QList<QPointer<AlbumCard>> cards_;
  QToolButton* fab_ = nullptr;
};

}  // namespace tarnovella
