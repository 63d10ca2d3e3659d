#pragma once
#include "HarkenerCore/StoreWriteError.h"

namespace harkener {

// The stores of the core and of the service refuse an unsaved change with the same error.
using HarkenerCore::saveStoreFile;
using HarkenerCore::StoreWriteError;

} // namespace harkener
