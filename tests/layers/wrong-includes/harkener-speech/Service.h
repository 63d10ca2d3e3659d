#pragma once
#include "DuzezorEduzu/Shared/Text/Helper.h"
#include "HarkenerCore/Core.h"
#include "tests/support/Fixture.h"
