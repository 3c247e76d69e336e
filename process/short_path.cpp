#include "process/short_path.h"
