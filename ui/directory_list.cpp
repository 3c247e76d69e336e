#include "ui/directory_list.h"
