#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>
#include <vector>

#include "core/routes/page_transitions.h"

namespace tarnovella {

// What a page is built from: the matched path and the payload the caller passed (empty for none), and the
// navigator it will be placed in. A page built as that navigator's child is styled once; one built without a
// parent is styled again, whole, when it is placed.
struct RouteState {
  QString path;
  std::any payload;
  QWidget* parent = nullptr;

  template <class T>
  const T* payloadAs() const {
    return std::any_cast<T>(&payload);
  }
};

using PageBuilder = std::function<QWidget*(const RouteState&)>;

struct GoRoute {
  QString path;
  PageBuilder builder;
  const PageTransition* transition = nullptr;  // none: the page appears at once
};

// Pages drawn inside a frame that stays on screen while they change. The builder gets the shell's navigator
// and the frame's own parent, and returns the frame that holds the navigator.
struct ShellRoute {
  std::function<QWidget*(QWidget* navigator, QWidget* parent)> builder;
  std::vector<GoRoute> routes;
};

struct RouterConfig {
  QString initialLocation = QStringLiteral("/");
  std::vector<GoRoute> routes;
  std::optional<ShellRoute> shell;
  // The page for a path that is not in the table; a default dark page when unset.
  std::function<QWidget*(const RouteState&)> errorBuilder;
};

class TransitionOverlay;

// A stack of pages; the top one is shown. Pages below keep their state while covered.
class Navigator final : public QWidget {
  Q_OBJECT

 public:
  explicit Navigator(QWidget* parent = nullptr);
  ~Navigator() override;

  // Replaces every page by page, which enters with transition (none: at once).
  void replaceAll(QWidget* page, const QString& key, const PageTransition* transition);
  void push(QWidget* page, const QString& key, const PageTransition* transition);
  // Pops the top page with its reverse transition; false when only one page is left.
  bool pop();

  QWidget* top() const;
  QString topKey() const;
  int depth() const { return int(pages_.size()); }
  PageTransitionAnimation* runningTransition() const;
  void finishTransition();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Page {
    QPointer<QWidget> widget;
    QString key;
    const PageTransition* transition = nullptr;
  };
  void place(QWidget* page);
  void animate(const PageTransition& transition, bool reverse, const QPixmap& below, const QPixmap& moving);

  std::vector<Page> pages_;
  TransitionOverlay* overlay_ = nullptr;
};

// The application's router: screens are reached by path, with an optional payload. go() replaces the
// current location, so earlier paths leave no history.
class Router final : public QWidget {
  Q_OBJECT

 public:
  explicit Router(RouterConfig config, QWidget* parent = nullptr);
  ~Router() override;

  void go(const QString& path, std::any payload = {});
  // Puts a page on top of the current one (it can be popped back).
  void push(const QString& path, std::any payload = {});
  // Closes the dialog on top, else pops the top page; false when there was nothing to pop.
  bool pop();

  QString location() const { return location_; }
  // The page of the current location (the inner page inside the shell), or the error page.
  QWidget* currentPage() const;
  // The shell's frame while a shell path is shown, else null.
  QWidget* shellFrame() const { return shellFrame_; }
  Navigator* shellNavigator() const { return shellNavigator_; }
  Navigator* rootNavigator() const { return root_; }
  // The page transition that runs now (inner or top level), or null.
  PageTransitionAnimation* runningTransition() const;
  void finishTransitions();

  // The router above widget, or the application's router when widget is null or has none above it.
  static Router* of(const QWidget* widget);
  static Router* current();

 Q_SIGNALS:
  void locationChanged(const QString& location);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Mode { go, push };
  void navigate(const QString& path, std::any payload, Mode mode);
  const GoRoute* findTopLevel(const QString& path) const;
  const GoRoute* findInShell(const QString& path) const;

  RouterConfig config_;
  Navigator* root_ = nullptr;
  QPointer<QWidget> shellFrame_;
  QPointer<Navigator> shellNavigator_;
  QString location_;
};

// The page for a path that is not in the table.
class RouterErrorPage final : public QWidget {
  Q_OBJECT

 public:
  explicit RouterErrorPage(const QString& path, QWidget* parent = nullptr);
  QString path() const { return path_; }

 private:
  QString path_;
};

// Navigation from a screen (or from anywhere, with a null context).
namespace navigation {
void go(const QWidget* context, const QString& path, std::any payload = {});
bool pop(const QWidget* context);
}  // namespace navigation

}  // namespace tarnovella
