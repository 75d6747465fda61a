#pragma once
// Kept while callers move to base/pyish.h, the one header of these.
#include "base/pyish.h"
