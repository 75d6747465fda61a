#pragma once
// Forwarding header, kept only for the market-ops binding while it moves:
// the readers are in base/lenient.h, the market's own in market_values.h.
#include "base/lenient.h"
#include "market_apis/market_values.h"
