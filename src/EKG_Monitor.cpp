#include "EKG_Monitor.h"
