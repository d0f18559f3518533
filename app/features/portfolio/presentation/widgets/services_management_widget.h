#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

class QVBoxLayout;

namespace tarnovella {

class ServicesManagementWidget;

// Adding a service (no service given) or editing one.
class ServiceDialog final : public QDialog {
  Q_OBJECT

 public:
  ServiceDialog(ServicesManagementWidget* section, std::optional<PortfolioService> service, std::optional<int> index);
  portfolio_ui::Field* nameField() const { return name_; }
  portfolio_ui::Field* descriptionField() const { return description_; }
  portfolio_ui::Field* priceField() const { return price_; }
  portfolio_ui::Field* durationField() const { return duration_; }
  portfolio_ui::Field* featuresField() const { return features_; }
  QPushButton* confirmButton() const { return confirm_; }

 private:
  void confirm();

  QPointer<ServicesManagementWidget> section_;
  std::optional<PortfolioService> service_;
  std::optional<int> index_;
  portfolio_ui::Field* name_ = nullptr;
  portfolio_ui::Field* description_ = nullptr;
  portfolio_ui::Field* price_ = nullptr;
  portfolio_ui::Field* duration_ = nullptr;
  portfolio_ui::Field* features_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

// The editor's "Services" section: the services a portfolio offers, each change stored at once.
class ServicesManagementWidget final : public PortfolioSection {
  Q_OBJECT

 public:
  ServicesManagementWidget(SharedList<PortfolioService> services, QString portfolioId, QWidget* parent);

  // The editor's list again; another list object refills the section.
  void setServices(const SharedList<PortfolioService>& services);
  const std::vector<PortfolioService>& services() const { return services_; }

  // The features of a comma-separated text: none for a blank text, else every part trimmed (empty ones too).
  static QStringList parseFeatures(const QString& text);

  // The dialog for a new service, or for the service at a position of the shown list.
  ServiceDialog* openDialog(std::optional<int> index = std::nullopt);
  // The confirmation for the service at a position; its "Delete" removes it.
  QDialog* confirmDelete(int index);

  struct Input {
    QString name;
    QString description;
    QString price;
    QString duration;
    QString features;
  };
  // Stores a new service (no index) or the edited one; false when no portfolio was found (nothing sent).
  bool saveService(const Input& input, std::optional<int> index);
  bool performDeleteService(int index);

 protected:
  void onStored(const PortfolioEntity& stored) override;

 private:
  void initializeServices(const SharedList<PortfolioService>& services);
  void rebuildCards();
  QWidget* buildCard(const PortfolioService& service, int index);

  SharedList<PortfolioService> given_;
  std::vector<PortfolioService> services_;
  QVBoxLayout* cards_ = nullptr;
};

}  // namespace tarnovella
