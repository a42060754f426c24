// crypto/ and pipe/ share a layer and may not see each other.
#include "pipe/transfer.h"
