#include "process/x11_process_windows.h"
