#include "PrintPage.h"
