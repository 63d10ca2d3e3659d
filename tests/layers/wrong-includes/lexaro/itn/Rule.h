#pragma once
#include <DuzezorEduzu/Shared/Text/Helper.h>
