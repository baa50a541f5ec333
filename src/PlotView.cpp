#include "PlotView.h"
