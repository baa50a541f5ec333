#include "ModuleLink.h"
