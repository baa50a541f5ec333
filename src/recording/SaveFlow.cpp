#include "SaveFlow.h"
