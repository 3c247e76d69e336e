#include "ui/drive_list.h"
