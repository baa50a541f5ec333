#include "PacketDecoders.h"
