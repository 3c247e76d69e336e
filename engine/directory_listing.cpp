#include "engine/directory_listing.h"
