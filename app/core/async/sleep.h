#pragma once

#include "core/async/clock.h"

#include <QCoroTask>

#include <chrono>

namespace tarnovella {

// Waits for the delay on the clock (the installed one by default); tasks resume on the UI thread.
QCoro::Task<> sleep(std::chrono::milliseconds delay, Clock& clock = Clock::instance());

}  // namespace tarnovella
