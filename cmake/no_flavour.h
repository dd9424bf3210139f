// Forced into the tools sources that both flavours share (see KyvoFlavours.cmake): they are
// compiled once, so they must not test a flavour. Testing one here is an error; put the
// flavour-dependent code in a source file of its own, then re-run cmake.
#pragma GCC poison KYVO_FLAVOUR_HARDWARE KYVO_FLAVOUR_SIM KYVO_FLAVOUR_REPLAY
