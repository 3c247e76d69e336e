#include "engine/encoding_run.h"
