#include "process/shell_and_close.h"
