#include "engine/command_template.h"
