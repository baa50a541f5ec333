#include "PacketFramer.h"
