// A pipe header.
