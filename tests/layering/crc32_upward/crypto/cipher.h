// The cipher header that crc32/ must not see.
