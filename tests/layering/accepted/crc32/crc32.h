// The CRC-32 needs core only.
#include "core/scoped.h"
