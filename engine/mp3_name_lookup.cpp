#include "engine/mp3_name_lookup.h"
