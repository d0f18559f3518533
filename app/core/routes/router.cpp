/*
 * Shows pages by path, as stacks of widgets with drawn transitions between them. go() and push()
 * both run through navigate(), which looks the path up among the top-level routes and then in the
 * shell, has the page built and hands it to a Navigator. The shell's frame is itself a page of the
 * root stack and holds a second Navigator for the inner pages. A Navigator changes its stack at
 * once and lets its overlay play the change from pictures, so ending a transition early does not
 * alter which page is shown.
 */
#include "core/routes/router.h"

#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/widgets/normal_text.h"

// The threshold is warning, so the debug messages below stay silent until a logging rule enables
// them.
Q_LOGGING_CATEGORY(lcRouter, "tarnovella.router", QtWarningMsg)

namespace tarnovella {

// Draws a moving page over a still picture of what lies below, for the length of one transition. It covers
// the navigator, so the pages do not take input while they move.
class TransitionOverlay final : public QWidget {
 public:
  explicit TransitionOverlay(QWidget* parent) : QWidget(parent) {
    // paintEvent() fills the whole rectangle itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
  }

  void start(const PageTransition& transition, bool reverse, QPixmap below, QPixmap moving) {
    // Has to come before the pictures are stored, because finish() clears both of them.
    finish();
    below_ = std::move(below);
    moving_ = std::move(moving);
    animation_ = new PageTransitionAnimation(transition, reverse, this);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(animation_, &QAbstractAnimation::finished, this, [this] { finish(); });
    setGeometry(parentWidget()->rect());
    show();
    raise();
    animation_->start();
  }

  PageTransitionAnimation* animation() const { return animation_; }

  // Runs at the natural end as well as on an early stop, and does nothing when no transition is
  // running. animation_ is cleared before stop(), so a finished signal sent from there returns at
  // the first line. The animation may be the sender of the signal being handled, hence
  // deleteLater() and not delete.
  void finish() {
    if (!animation_) return;
    PageTransitionAnimation* done = animation_;
    animation_ = nullptr;
    done->stop();
    done->deleteLater();
    below_ = QPixmap();
    moving_ = QPixmap();
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::background);
    if (!below_.isNull()) painter.drawPixmap(rect(), below_);
    if (animation_ && !moving_.isNull()) {
      animation_->transition().paint(painter, moving_, QRectF(rect()), animation_->curvedValue());
    }
  }

 private:
  QPixmap below_;
  QPixmap moving_;
  PageTransitionAnimation* animation_ = nullptr;
};

namespace {

// Living routers in the order they were made; current() takes the last one.
QList<Router*>& liveRouters() {
  static QList<Router*> routers;
  return routers;
}

// Routes are matched without their query: "/album?id=7" gives "/album".
QString pathOnly(const QString& location) {
  const qsizetype cut = location.indexOf(QLatin1Char('?'));
  return cut < 0 ? location : location.left(cut);
}

QPixmap pictureOf(QWidget* widget) {
  // A null picture tells animate() that there is nothing to move.
  if (!widget || widget->size().isEmpty()) return QPixmap();
  return widget->grab();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

Navigator::Navigator(QWidget* parent) : QWidget(parent), overlay_(new TransitionOverlay(this)) {
  setObjectName(QStringLiteral("navigator"));
}

// Ends a running transition while the overlay still exists; as a child widget it is deleted later,
// by QWidget's destructor.
Navigator::~Navigator() { overlay_->finish(); }

void Navigator::place(QWidget* page) {
  // A page built elsewhere is taken in, which styles it again from the top.
  if (page->parentWidget() != this) page->setParent(this);
  page->setGeometry(rect());
  page->show();
  // Lay the page out now, so that its picture for the transition shows it at its real size.
  if (page->layout()) page->layout()->activate();
  // A page just taken in lies above its older siblings, so the overlay is put back on top or the
  // next transition would be hidden behind the page.
  overlay_->raise();
}

void Navigator::animate(const PageTransition& transition, bool reverse, const QPixmap& below, const QPixmap& moving) {
  if (size().isEmpty() || moving.isNull()) return;  // nothing on screen to move yet
  overlay_->start(transition, reverse, below, moving);
}

void Navigator::replaceAll(QWidget* page, const QString& key, const PageTransition* transition) {
  // Needed even when the new page enters without a transition: the overlay would otherwise go on
  // covering it with the pictures of the previous change.
  overlay_->finish();
  // A transition is drawn only where it can be seen: a window not shown yet (the start) shows the page whole.
  const bool animated = transition && !pages_.empty() && isVisible();
  // The old page is pictured before it is hidden, the new one only after place() has given it its
  // size.
  QPixmap below = animated ? pictureOf(pages_.back().widget) : QPixmap();
  std::vector<Page> old = std::move(pages_);
  pages_.clear();
  // Old pages go away without a transition of their own; they may be the sender of this navigation, so
  // they are deleted once control has returned to the event loop.
  for (Page& p : old) {
    // The entry holds a QPointer, which is null if the page was deleted elsewhere.
    if (p.widget) {
      p.widget->hide();
      p.widget->deleteLater();
    }
  }
  pages_.push_back(Page{page, key, transition});
  place(page);
  if (animated) animate(*transition, false, below, pictureOf(page));
}

void Navigator::push(QWidget* page, const QString& key, const PageTransition* transition) {
  overlay_->finish();
  const bool animated = transition && !pages_.empty() && isVisible();
  QPixmap below = animated ? pictureOf(pages_.back().widget) : QPixmap();
  // The covered page is only hidden, not deleted, which is how it keeps its state until pop()
  // shows it again.
  if (!pages_.empty() && pages_.back().widget) pages_.back().widget->hide();
  pages_.push_back(Page{page, key, transition});
  place(page);
  if (animated) animate(*transition, false, below, pictureOf(page));
}

bool Navigator::pop() {
  if (pages_.size() < 2) return false;
  overlay_->finish();
  // Copied, because pop_back() destroys the entry while its widget and transition are still
  // needed.
  Page leaving = pages_.back();
  pages_.pop_back();
  const bool animated = leaving.transition && isVisible();
  QPixmap moving = animated ? pictureOf(leaving.widget) : QPixmap();
  QWidget* below = pages_.back().widget;
  if (below) {
    below->setGeometry(rect());
    below->show();
  }
  if (leaving.widget) {
    leaving.widget->hide();
    leaving.widget->deleteLater();
  }
  overlay_->raise();
  // Played in reverse: the leaving page moves away over the picture of the page that comes back,
  // which is taken after that page has been sized and shown. The transition is the one the leaving
  // page came with, so a page pushed without one also disappears at once.
  if (animated) animate(*leaving.transition, true, pictureOf(below), moving);
  return true;
}

QWidget* Navigator::top() const { return pages_.empty() ? nullptr : pages_.back().widget.data(); }

QString Navigator::topKey() const { return pages_.empty() ? QString() : pages_.back().key; }

PageTransitionAnimation* Navigator::runningTransition() const { return overlay_->animation(); }

void Navigator::finishTransition() { overlay_->finish(); }

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Hidden pages are resized too, so that they already fit when they are uncovered.
  for (Page& p : pages_) {
    if (p.widget) p.widget->setGeometry(rect());
  }
  overlay_->setGeometry(rect());
}

// ---------------------------------------------------------------------------------------------------------

Router::Router(RouterConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), root_(new Navigator(this)) {
  setObjectName(QStringLiteral("router"));
  // Registered before the first go(), so that a page builder asking for current() already finds
  // this router.
  liveRouters().push_back(this);
  go(config_.initialLocation);
}

Router::~Router() { liveRouters().removeAll(this); }

Router* Router::current() { return liveRouters().isEmpty() ? nullptr : liveRouters().back(); }

Router* Router::of(const QWidget* widget) {
  // Starts at the widget itself and climbs its parents; a null widget skips the loop and gets the
  // newest living router.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* router = qobject_cast<Router*>(const_cast<QWidget*>(w))) return router;
  }
  return current();
}

// The path has to match exactly, and the first match wins. The result points into config_, so the
// route list must not change while it is in use.
const GoRoute* Router::findTopLevel(const QString& path) const {
  for (const GoRoute& route : config_.routes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

const GoRoute* Router::findInShell(const QString& path) const {
  if (!config_.shell) return nullptr;
  for (const GoRoute& route : config_.shell->routes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

void Router::go(const QString& path, std::any payload) { navigate(path, std::move(payload), Mode::go); }

void Router::push(const QString& path, std::any payload) { navigate(path, std::move(payload), Mode::push); }

void Router::navigate(const QString& location, std::any payload, Mode mode) {
  const QString path = pathOnly(location);
  RouteState state{path, std::move(payload)};
  // Compares the whole location, query included: going from "/album?id=1" to "/album?id=2" builds
  // a new page although both have the key "/album". The payload has been moved into state by now
  // and must be read from there.
  const bool samePage = mode == Mode::go && location == location_ && !state.payload.has_value();

  // Top-level routes are tried first, so one of them hides a shell route with the same path.
  if (const GoRoute* route = findTopLevel(path)) {
    // The page's identity is its location: going to where we are, without a new payload, keeps the page.
    if (samePage && root_->topKey() == path) return;
    state.parent = root_;
    QWidget* page = route->builder(state);
    if (mode == Mode::push) {
      // The shell pointers are kept on a push: a frame below stays in the root stack, and pop()
      // can return to it.
      root_->push(page, path, route->transition);
    } else {
      root_->replaceAll(page, path, route->transition);
      // replaceAll() only schedules the old frame for deletion, so the QPointers would still point
      // to it until the event loop runs; they are cleared by hand.
      shellFrame_ = nullptr;
      shellNavigator_ = nullptr;
    }
  } else if (const GoRoute* inner = findInShell(path)) {
    if (samePage && shellNavigator_ && shellNavigator_->topKey() == path) return;
    // The frame is built once and stays the same widget while its inner pages change.
    const bool shellShown = shellFrame_ && shellNavigator_ && root_->top() == shellFrame_;
    if (shellShown) {
      state.parent = shellNavigator_;
      QWidget* page = inner->builder(state);
      if (mode == Mode::push) {
        shellNavigator_->push(page, path, inner->transition);
      } else {
        shellNavigator_->replaceAll(page, path, inner->transition);
      }
    } else {
      // The frame is made where it is placed, still hidden, and its first page inside it, so that neither is
      // styled a second time when shown.
      auto* navigator = new Navigator;
      // The navigator has no parent yet; the shell's builder has to put it inside the frame it
      // returns.
      QWidget* frame = config_.shell->builder(navigator, root_);
      state.parent = navigator;
      QWidget* page = inner->builder(state);
      shellNavigator_ = navigator;
      shellFrame_ = frame;
      // The navigator is still empty, so this call shows the page without animating it, and the
      // transition is drawn only once, by the root navigator.
      navigator->replaceAll(page, path, inner->transition);
      // The frame has no transition of its own: it arrives with its first page, in that page's transition.
      if (mode == Mode::push) {
        // The frame's key is a fixed word and not a path, so the location has to be read from the
        // inner navigator while the frame is on top.
        root_->push(frame, QStringLiteral("shell"), inner->transition);
      } else {
        root_->replaceAll(frame, QStringLiteral("shell"), inner->transition);
      }
    }
  } else {
    qCDebug(lcRouter).noquote() << "no route for" << location;
    state.parent = root_;
    QWidget* page = config_.errorBuilder ? config_.errorBuilder(state) : new RouterErrorPage(location, root_);
    if (mode == Mode::push) {
      root_->push(page, path, nullptr);
    } else {
      root_->replaceAll(page, path, nullptr);
      shellFrame_ = nullptr;
      shellNavigator_ = nullptr;
    }
  }
  // Set only after the page is in place: builders still see the previous location, while listeners
  // of the signal find the new page. A path without a route gets here too, so the error page has a
  // location like any other.
  location_ = location;
  Q_EMIT locationChanged(location_);
}

bool Router::pop() {
  // An open modal widget takes the whole pop: the pages and location_ stay as they are, and
  // locationChanged is not sent.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    return true;
  }
  // The inner stack is popped only while the frame is on top, so a page covering the shell goes
  // first. With one inner page left the inner pop() returns false, and the root stack is tried
  // next.
  if (shellNavigator_ && root_->top() == shellFrame_ && shellNavigator_->pop()) {
    location_ = shellNavigator_->topKey();
    Q_EMIT locationChanged(location_);
    return true;
  }
  if (root_->pop()) {
    // If the page uncovered is the frame, its key would be "shell", so the path comes from the
    // inner page.
    location_ = root_->top() == shellFrame_ && shellNavigator_ ? shellNavigator_->topKey() : root_->topKey();
    Q_EMIT locationChanged(location_);
    return true;
  }
  qCDebug(lcRouter) << "nothing to pop";
  return false;
}

QWidget* Router::currentPage() const {
  if (shellFrame_ && shellNavigator_ && root_->top() == shellFrame_) return shellNavigator_->top();
  return root_->top();
}

PageTransitionAnimation* Router::runningTransition() const {
  // The inner navigator is asked first; when a new frame arrives, the transition runs in the root
  // one.
  if (shellNavigator_) {
    if (auto* inner = shellNavigator_->runningTransition()) return inner;
  }
  return root_->runningTransition();
}

void Router::finishTransitions() {
  if (shellNavigator_) shellNavigator_->finishTransition();
  root_->finishTransition();
}

void Router::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The root navigator passes the new size on to its pages and its overlay in its own
  // resizeEvent().
  root_->setGeometry(rect());
}

// ---------------------------------------------------------------------------------------------------------

RouterErrorPage::RouterErrorPage(const QString& path, QWidget* parent) : QWidget(parent), path_(path) {
  setObjectName(QStringLiteral("routerErrorPage"));
  // A plain child widget lets its parent show through; this flag and the Window colour give the
  // page a background of its own.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(12);
  column->addStretch();
  column->addWidget(
      new NormalText(QStringLiteral("Page not found"), 22, QFont::DemiBold, AppColors::mainText, true, 1, this));
  auto* detail = new NormalText(QStringLiteral("There is no page at \"%1\".").arg(path), 14, QFont::Medium,
                                AppColors::secondaryText, true, 3, this);
  detail->setObjectName(QStringLiteral("routerErrorDetail"));
  column->addWidget(detail);
  auto* home = new QPushButton(QStringLiteral("Back to start"), this);
  home->setObjectName(QStringLiteral("routerErrorHome"));
  // The click replaces this page while its button is still sending the signal, which works because
  // replaceAll() deletes old pages later.
  connect(home, &QPushButton::clicked, this, [this] { navigation::go(this, QStringLiteral("/")); });
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(home);
  row->addStretch();
  column->addLayout(row);
  column->addStretch();
}

namespace navigation {

void go(const QWidget* context, const QString& path, std::any payload) {
  // Null only when no router is alive, since of() falls back to the newest one.
  if (Router* router = Router::of(context)) {
    router->go(path, std::move(payload));
  } else {
    qCWarning(lcRouter).noquote() << "no router to go to" << path;
  }
}

bool pop(const QWidget* context) {
  Router* router = Router::of(context);
  // False both without a router and when there was nothing to pop.
  return router && router->pop();
}

}  // namespace navigation
}  // namespace tarnovella
