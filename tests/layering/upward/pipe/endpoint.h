// The header that core/record.h must not see.
#include "core/record.h"
