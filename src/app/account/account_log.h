#pragma once

#include "foundation/logging.h"

// Log lines of the account side name their component, not the source file.
#define ACCOUNT_LOG_AT(component, level, msg) \
    ::foundation::Logger::shared().log((level), (component), __func__, __LINE__, (msg))
