#pragma once
#include "platform/text/UnicodeText.h"

// The core's text helpers live in the platform layer, where the speech library reaches them too.
namespace HarkenerCore {
namespace UnicodeText = ::platform::text::UnicodeText;
}
