#include "engine/native_path.h"
