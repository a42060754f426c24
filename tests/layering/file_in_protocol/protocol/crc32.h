// A protocol header that happens to be called crc32.h.
