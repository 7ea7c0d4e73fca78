// The test support library's own unit: the moc of the GUI test helpers is compiled beside it
// once, and the tests' precompiled header is built here for all of them to reuse.
#include "support/gui_test.h"
