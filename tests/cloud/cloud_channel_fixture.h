// The fixture lives in tests/support now; this include keeps working for tests not yet moved over.
#pragma once

#include "support/cloud_channel_fixture.h"
