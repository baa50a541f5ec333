#include "LoadFlow.h"
