// A file named after the CRC-32 is ranked by its folder, protocol/, like
// every other file there, so the cipher may not include it.
#include "protocol/crc32.h"
