#include "LayoutProfile.h"
