// File contents and bulk files that several tests need alike (declared with
// the rest of the test platform).
#pragma once

#include "support/test_platform.h"
