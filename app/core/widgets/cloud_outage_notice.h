#pragma once

#include <QFrame>

#include <functional>
#include <optional>

#include "core/async/clock.h"
#include "core/cloud/cloud_status.h"

class QLabel;
class QPushButton;

namespace tarnovella {

class NormalText;

// The line of running work that waits on a cloud that does not answer: which service is out, the attempt and
// the next try (counted down each second), and Stop while the work can be stopped. Hidden while no outage is
// set.
class CloudOutageNotice final : public QFrame {
  Q_OBJECT

 public:
  explicit CloudOutageNotice(QWidget* parent = nullptr);
  ~CloudOutageNotice() override;

  void setOutage(const std::optional<CloudOutage>& outage);
  // What Stop does; no button while it is empty.
  void setOnStop(std::function<void()> stop);

  // What it shows, for the screens' tests.
  QString text() const;
  QPushButton* stopButton() const { return stop_; }

 private:
  void refresh();

  std::optional<CloudOutage> outage_;
  std::function<void()> onStop_;
  NormalText* text_ = nullptr;
  QPushButton* stop_ = nullptr;
  Clock::TimerId tick_ = 0;
};

}  // namespace tarnovella
