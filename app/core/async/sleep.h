#pragma once

#include "core/async/clock.h"

#include <QCoroTask>

#include <chrono>
#include <stop_token>

namespace tarnovella {

// Waits for the delay on the clock (the installed one by default); tasks resume on the UI thread.
QCoro::Task<> sleep(std::chrono::milliseconds delay, Clock& clock = Clock::instance());

// Waits for the delay on the clock, or until `stop` is asked (then from the loop's next turn): true when the whole
// delay passed.
QCoro::Task<bool> sleepUnlessStopped(std::chrono::milliseconds delay, std::stop_token stop,
                                     Clock& clock = Clock::instance());

// Lets the event loop take one turn (its input, timers and paints) and goes on: for long work of the UI thread
// cut into slices. No wait on a clock: it ends at the loop's next turn, under a test's clock as well.
QCoro::Task<> nextTurn();

}  // namespace tarnovella
