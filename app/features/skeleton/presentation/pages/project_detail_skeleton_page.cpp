#include "features/skeleton/presentation/pages/project_detail_skeleton_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/list_page_parts.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/message_area.h"
#include "features/digital_album/presentation/pages/digital_album_page.h"
#include "features/distribution/presentation/pages/distribution_editor_page.h"
#include "features/photo_selection/presentation/pages/photo_selection_page.h"
#include "features/skeleton/presentation/widgets/feature_placeholders.h"

namespace tarnovella {
namespace {

QWidget* progressIndicator(QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName(QStringLiteral("progressIndicator"));
  auto* layout = new QVBoxLayout(holder);
  layout->addWidget(busyBar(holder), 0, Qt::AlignCenter);
  return holder;
}

QToolButton* iconButton(const QString& icon, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(MaterialIcons::icon(icon, 22, AppColors::mainText));
  button->setIconSize(QSize(22, 22));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QToolButton { background: transparent; border: none; padding: 6px; }"
                     "QToolButton:hover { background-color: #2A2A2A; border-radius: 6px; }"));
  return button;
}

}  // namespace

ProjectDetailSkeletonPage::ProjectDetailSkeletonPage(ProjectEntity project, QWidget* parent)
    : QWidget(parent), project_(std::move(project)) {
  setObjectName(QStringLiteral("ProjectDetailSkeletonPage"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);
  column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildProjectHeader());
  contentHolder = new QWidget(this);
  // Messages of the tab screens appear over the screen itself: not over the tabs, nor over the header's
  // buttons.
  setMessageArea(contentHolder);
  contentLayout = new QVBoxLayout(contentHolder);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(contentHolder, 1);
  tabBar = new QWidget(this);
  tabBar->setObjectName(QStringLiteral("tabBar"));
  tabBar->setAttribute(Qt::WA_StyledBackground);
  tabBar->setStyleSheet(QStringLiteral("QWidget#tabBar { background-color: #232323; border-top: 1px solid #3A3A3A; }"));
  tabBar->setFixedHeight(64);
  tabLayout = new QHBoxLayout(tabBar);
  tabLayout->setContentsMargins(16, 10, 16, 10);
  tabLayout->setSpacing(8);
  column->addWidget(tabBar);
  contentWidget = progressIndicator(contentHolder);
  contentLayout->addWidget(contentWidget);
}

ProjectDetailSkeletonPage::~ProjectDetailSkeletonPage() = default;

QList<QPushButton*> ProjectDetailSkeletonPage::tabButtons() const { return livePointers(tabs); }

void ProjectDetailSkeletonPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!started) start();
}

void ProjectDetailSkeletonPage::start() {
  started = true;
  try {
    bloc = findBlocPtr<ProjectDetailBloc>(this);
  } catch (const BlocNotFound&) {
    return;
  }
  subscription = bloc->listen(this, [this](const ProjectDetailState& state) { render(state); });
  render(bloc->state());
  // The first frame shows what the holder has now; the check of this page's project follows it.
  QPointer<ProjectDetailSkeletonPage> self(this);
  const QString id = project_.id;
  QTimer::singleShot(0, this, [self, id] {
    if (self) self->send(ProjectDetailEvent::Initialize{id});
  });
}

void ProjectDetailSkeletonPage::send(ProjectDetailEvent event) {
  if (bloc) bloc->add(std::move(event));
}

QWidget* ProjectDetailSkeletonPage::buildProjectHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("projectHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  auto* back = iconButton(QStringLiteral("arrow_back"), QStringLiteral("backButton"), header);
  connect(back, &QToolButton::clicked, this, [this] { navigation::go(this, QStringLiteral("/home")); });
  row->addWidget(back);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = new NormalText(project_.name, 18, 600, AppColors::mainText, false, 1, header);
  name->setObjectName(QStringLiteral("projectName"));
  texts->addWidget(name);
  texts->addWidget(
      new NormalText(QStringLiteral("Project Details"), 12, 500, AppColors::secondaryText, false, 1, header));
  row->addLayout(texts, 1);
  auto* refresh = iconButton(QStringLiteral("refresh"), QStringLiteral("refreshButton"), header);
  connect(refresh, &QToolButton::clicked, this, [this] { send(ProjectDetailEvent::Refresh{}); });
  row->addWidget(refresh);
  return header;
}

QWidget* ProjectDetailSkeletonPage::buildErrorState(const QString& message) {
  auto* view = new QWidget(contentHolder);
  view->setObjectName(QStringLiteral("errorState"));
  auto* layout = new QVBoxLayout(view);
  layout->setSpacing(10);
  layout->addStretch();
  auto* icon = new QLabel(view);
  icon->setObjectName(QStringLiteral("errorIcon"));
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("error"), 48, QColor(0xF4, 0x43, 0x36)));
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addWidget(
      new NormalText(QStringLiteral("Failed to load project"), 16, 600, AppColors::mainText, true, {}, view));
  auto* text = new NormalText(message, 12, QFont::Normal, AppColors::secondaryText, true, {}, view);
  text->setObjectName(QStringLiteral("errorMessage"));
  layout->addWidget(text);
  auto* retry = new QPushButton(QStringLiteral("Retry"), view);
  retry->setObjectName(QStringLiteral("retryButton"));
  retry->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), 18, QColor(0x10, 0x10, 0x10)));
  retry->setIconSize(QSize(18, 18));
  retry->setStyleSheet(
      QStringLiteral("QPushButton { background-color: #1ABC9C; color: #101010; border: none;"
                     "  border-radius: 8px; padding: 8px 18px; font-weight: 600; }"));
  connect(retry, &QPushButton::clicked, this, [this] { send(ProjectDetailEvent::Refresh{}); });
  layout->addWidget(retry, 0, Qt::AlignHCenter);
  layout->addStretch();
  return view;
}

QWidget* ProjectDetailSkeletonPage::buildContentArea(ProjectFeature feature) {
  switch (feature) {
    case ProjectFeature::photoSelection: return new PhotoSelectionPage(project_, contentHolder);
    case ProjectFeature::digitalAlbum: return new DigitalAlbumPage(project_, contentHolder);
    case ProjectFeature::distribution: {
      // The editor works on a state holder of its own, made at its first look-up and closed with it; the
      // application-wide one (photo selection's hand-over) sees its changes at its next load.
      auto* editor = new DistributionEditorPage(project_.id, contentHolder);
      auto* scope = new BlocScope(editor);
      scope->provide<DistributionBloc>(
          [] { return std::make_shared<DistributionBloc>(container::sl().get<DistributionRepository>()); });
      return editor;
    }
  }
  return nullptr;
}

void ProjectDetailSkeletonPage::render(const ProjectDetailState& state) {
  const auto* loaded = state.as<ProjectDetailState::Loaded>();
  // Another project's loaded state (the holder outlives pages) is not a check of this one.
  if (loaded && loaded->projectId != project_.id) loaded = nullptr;
  const auto* error = state.as<ProjectDetailState::Error>();

  Content next = Content::progress;
  std::optional<ProjectFeature> feature;
  QString message;
  if (loaded) {
    next = Content::feature;
    feature = loaded->activeFeature;
  } else if (error) {
    next = Content::error;
    message = error->message;
  }
  const bool same =
      next == contentKind && feature == shownFeature_ && (next != Content::error || message == shownError);
  if (!same || !contentWidget) {
    if (contentWidget) {
      contentWidget->hide();
      contentWidget->deleteLater();
    }
    switch (next) {
      case Content::progress: contentWidget = progressIndicator(contentHolder); break;
      case Content::error: contentWidget = buildErrorState(message); break;
      case Content::feature: contentWidget = buildContentArea(*feature); break;
    }
    contentLayout->addWidget(contentWidget);
    contentWidget->show();
    contentKind = next;
    shownFeature_ = feature;
    shownError = message;
  }
  buildBottomToggleBar(loaded);
}

QPushButton* ProjectDetailSkeletonPage::buildToggleButton(const QString& label, const QString& icon, bool active) {
  auto* button = new QPushButton(label, tabBar);
  button->setObjectName(label);
  button->setIcon(MaterialIcons::icon(icon, 18, active ? AppColors::accent : AppColors::secondaryText));
  button->setIconSize(QSize(18, 18));
  button->setCheckable(true);
  button->setChecked(active);
  button->setCursor(Qt::PointingHandCursor);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  button->setStyleSheet(
      active ? QStringLiteral("QPushButton { color: #1ABC9C; font-weight: 600; font-size: 13px;"
                              "  background-color: rgba(26, 188, 156, 26); border: 2px solid #1ABC9C;"
                              "  border-radius: 10px; }")
             : QStringLiteral("QPushButton { color: #B3B3B3; font-weight: 500; font-size: 13px;"
                              "  background: transparent; border: 1px solid #3A3A3A; border-radius: 10px; }"));
  return button;
}

void ProjectDetailSkeletonPage::buildBottomToggleBar(const ProjectDetailState::Loaded* loaded) {
  for (const auto& tab : tabs) {
    if (tab) {
      tab->hide();
      tab->deleteLater();
    }
  }
  tabs.clear();
  if (!loaded) return;
  struct Tab {
    const char* label;
    const char* icon;
    ProjectFeature feature;
  };
  const Tab all[] = {{"Photo Selection", "photo_library", ProjectFeature::photoSelection},
                     {"Digital Album", "book", ProjectFeature::digitalAlbum},
                     {"Distribution", "share", ProjectFeature::distribution}};
  for (const Tab& tab : all) {
    QPushButton* button = buildToggleButton(QString::fromUtf8(tab.label), QString::fromUtf8(tab.icon),
                                            loaded->activeFeature == tab.feature);
    const ProjectFeature feature = tab.feature;
    connect(button, &QPushButton::clicked, this, [this, feature, button] {
      button->setChecked(true);
      switch (feature) {
        case ProjectFeature::photoSelection: send(ProjectDetailEvent::SwitchToPhotoSelection{}); break;
        case ProjectFeature::digitalAlbum: send(ProjectDetailEvent::SwitchToDigitalAlbum{}); break;
        case ProjectFeature::distribution: send(ProjectDetailEvent::SwitchToDistribution{}); break;
      }
    });
    tabLayout->addWidget(button);
    tabs << button;
  }
}

}  // namespace tarnovella
