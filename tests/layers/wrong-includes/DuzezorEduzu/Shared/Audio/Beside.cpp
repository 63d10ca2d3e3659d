#include "../../ASR/Family/Model.h"
#include "../Text/Helper.h"
