/*
 * Builds a centred column with a fixed title and hint, the error's own text and a button that
 * closes the window. The text is also kept in error_, apart from the label that shows it.
 */
#include "frame/startup_error_page.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/widgets/normal_text.h"

namespace tarnovella {

StartupErrorPage::StartupErrorPage(const QString& error, QWidget* parent) : QWidget(parent), error_(error) {
  setObjectName(QStringLiteral("StartupErrorPage"));
  // The background is painted from the palette set next; without this flag a child widget would
  // show its parent's.
  setAutoFillBackground(true);
  setPalette(AppTheme::darkTheme().palette);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(48, 48, 48, 48);
  column->setSpacing(14);
  // The spare height is split 2 to 3 with the stretch at the end: of 500 px, 200 go above and 300
  // below, so the text sits a little over the middle.
  column->addStretch(2);
  auto* title = new NormalText(QStringLiteral("Tarnovella could not start"), 22, QFont::DemiBold, AppColors::mainText,
                               true, 1, this);
  column->addWidget(title);
  auto* hint = new NormalText(QStringLiteral("The connection to the cloud project could not be set up."), 14,
                              QFont::Medium, AppColors::secondaryText, true, 2, this);
  column->addWidget(hint);
  auto* detail = new NormalText(error, 13, QFont::Medium, AppColors::error, true, 6, this);
  detail->setObjectName(QStringLiteral("startupErrorText"));
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(detail);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("startupErrorClose"));
  close->setMinimumWidth(120);
  // window() is the top-level widget around the page, or the page itself when it has no parent, so
  // the button works in both cases.
  connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(close);
  row->addStretch();
  column->addSpacing(8);
  column->addLayout(row);
  column->addStretch(3);
}

}  // namespace tarnovella
