#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPointer>

#include <optional>
#include <vector>

#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

class QVBoxLayout;

namespace tarnovella {

class SocialLinksManagementWidget;

// How a platform shows in the drop-down and on the cards.
struct SocialPlatformLook {
  SocialPlatform platform;
  QString name;
  QString icon;
  QColor colour;
};
const std::vector<SocialPlatformLook>& socialPlatformLooks();
const SocialPlatformLook& socialPlatformLook(SocialPlatform platform);

// Adding a link (none given) or editing one.
class SocialLinkDialog final : public QDialog {
  Q_OBJECT

 public:
  SocialLinkDialog(SocialLinksManagementWidget* section, std::optional<SocialLink> link, std::optional<int> index);
  QComboBox* platformBox() const { return platform_; }
  portfolio_ui::Field* urlField() const { return url_; }
  portfolio_ui::Field* labelField() const { return label_; }
  QPushButton* confirmButton() const { return confirm_; }

 private:
  void confirm();

  QPointer<SocialLinksManagementWidget> section_;
  std::optional<SocialLink> link_;
  std::optional<int> index_;
  QComboBox* platform_ = nullptr;
  portfolio_ui::Field* url_ = nullptr;
  portfolio_ui::Field* label_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

// The editor's "Social Links" section: links to the studio's social profiles and sites, stored at once.
class SocialLinksManagementWidget final : public PortfolioSection {
  Q_OBJECT

 public:
  SocialLinksManagementWidget(SharedList<SocialLink> socialLinks, QString portfolioId, QWidget* parent);

  void setSocialLinks(const SharedList<SocialLink>& socialLinks);
  const std::vector<SocialLink>& socialLinks() const { return links_; }

  // The message for a typed address: "URL is required", "Please enter a valid URL" (anything but an
  // absolute http or https address with a host), or empty when it is fine.
  static QString urlProblem(const QString& text);

  SocialLinkDialog* addSocialLink() { return editSocialLink(std::nullopt); }
  SocialLinkDialog* editSocialLink(std::optional<int> index);
  QDialog* deleteSocialLink(int index);

  struct Input {
    SocialPlatform platform = SocialPlatform::website;
    QString url;
    QString label;
  };
  // False when no portfolio was found: nothing is sent and the list stays as it was.
  bool saveSocialLink(const Input& input, std::optional<int> index);
  bool confirmDeleteSocialLink(int index);

 protected:
  void onStored(const PortfolioEntity& stored) override;

 private:
  void initializeSocialLinks(const SharedList<SocialLink>& links);
  bool store(std::vector<SocialLink> links);
  void rebuildCards();
  QWidget* buildSocialLinkCard(const SocialLink& link, int index);

  SharedList<SocialLink> given_;
  std::vector<SocialLink> links_;
  QVBoxLayout* cards_ = nullptr;
};

}  // namespace tarnovella
