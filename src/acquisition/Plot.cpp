#include "Plot.h"
