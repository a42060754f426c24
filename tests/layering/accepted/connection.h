// The top sees every layer.
#include "core/scoped.h"
#include "protocol/call.h"
