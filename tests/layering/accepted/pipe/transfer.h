// The transfers need core only.
#include "core/scoped.h"
