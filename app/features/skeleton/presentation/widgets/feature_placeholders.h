#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "core/theme/app_theme.h"
#include "core/widgets/normal_text.h"
#include "features/home/domain/entities/project_entity.h"

namespace tarnovella {

// What a project-detail tab shows until its feature's own screen takes its place: the feature's name and
// the project it was made with.
class FeaturePlaceholder final : public QWidget {
 public:
  FeaturePlaceholder(const QString& objectName, const QString& title, QString projectId, const QString& projectName,
                     QWidget* parent = nullptr)
      : QWidget(parent), projectId_(std::move(projectId)) {
    setObjectName(objectName);
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    column->addWidget(new NormalText(title, 18, 600, AppColors::mainText, true, 1, this));
    column->addWidget(new NormalText(projectName, 12, 500, AppColors::secondaryText, true, 1, this));
    column->addStretch();
  }
  const QString& projectId() const { return projectId_; }

 private:
  QString projectId_;
};

}  // namespace tarnovella
