// The protocol uses both parts of the layer below, and the public header.
#include "crc32/crc32.h"
#include "crypto/cfb.h"
#include "pipe/transfer.h"
#include "ryipc.h"
