// Everything a plug-in or the application needs to talk over the engine's channels.
#pragma once

#include "tarnovella/engine/encodable_value.h"
#include "tarnovella/engine/event_channel.h"
#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/method_channel.h"
#include "tarnovella/engine/platform_error.h"
#include "tarnovella/engine/reply.h"
#include "tarnovella/engine/request_channel.h"
#include "tarnovella/engine/standard_codec.h"
