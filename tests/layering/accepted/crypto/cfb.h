// The cipher folds the CRC-32 into its pass.
#include "core/scoped.h"
#include "crc32/crc32.h"
