// Test seams of the engine library, for the engine's and the host's tests. GUI thread only.
#pragma once

#include <windows.h>

#include <QImage>

#include <string>
#include <vector>

#include "tv_engine.h"

namespace tarnovella::engine::testing {

// From now on the engine reports `message` as handled with `result`, for every view controller.
void setHandledMessage(UINT message, LRESULT result);
// Back to the engine's own choice of messages.
void clearHandledMessages();

// The application-side endpoint (borrowed; take a reference to keep it), as the entry receives it. Works from
// TvEngineCreate on, so a test can talk to plug-ins without an application library of its own.
TvMessengerRef applicationMessenger(TvEngineRef engine);

// Frames presented by the engine so far, and, once one was, the view drawn offscreen as it is now (the window
// the host shows paints the frames themselves).
int presentedFrameCount(TvEngineRef engine);
QImage lastFrame(TvEngineRef engine);

// How many times the system fonts were reloaded.
int fontReloadCount(TvEngineRef engine);

// The life-cycle states the engines have sent to their applications since the last clear, in order
// ("resumed", "hidden", ..., "detached").
std::vector<std::string> lifecycleLog();
void clearLifecycleLog();

}  // namespace tarnovella::engine::testing
