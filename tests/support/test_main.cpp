// test_main.cpp — main of every test program: a named peer, or the tests.
#include "support/peers.h"

int main(int argc, char** argv) { return testsupport::RunTestsOrPeer(argc, argv); }
