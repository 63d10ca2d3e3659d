#pragma once
#include "harkener-speech/Service.h"
