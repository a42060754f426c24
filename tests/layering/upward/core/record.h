// A core header that reaches up into pipe/.
#include "pipe/endpoint.h"
