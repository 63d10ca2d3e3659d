#pragma once
#include "DuzezorEduzu/Shared/Text/Helper.h"
#include "platform/sys/Other.h"
#include <vector>
