#include "engine/wave_count.h"
