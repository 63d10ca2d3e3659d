#pragma once
#include "DuzezorEduzu/ASR/Family/Model.h"
#include "lexaro/itn/Rule.h"
#include "platform/sys/Other.h"
