#pragma once

namespace platform::desktop {

// Whether this process can watch keys, send them and read other applications' fields: the display
// opens with XInput2 and XTest and the accessibility bus answers. With `prompt`, a desktop whose
// accessibility switch is off gets it switched on, since applications expose their fields only then.
bool accessibilityTrusted(bool prompt);

} // namespace platform::desktop
