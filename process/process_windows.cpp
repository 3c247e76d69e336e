#include "process/process_windows.h"
