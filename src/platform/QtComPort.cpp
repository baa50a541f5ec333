#include "QtComPort.h"
