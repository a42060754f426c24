// The CRC-32 sits below the cipher and may not reach up into it.
#include "crypto/cipher.h"
