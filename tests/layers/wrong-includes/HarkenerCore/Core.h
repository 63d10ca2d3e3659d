#pragma once
#include "DuzezorEduzu/ASR/Family/Model.h"
#include "harkener-speech/Service.h"
#include "platform/sys/Clock.h"
