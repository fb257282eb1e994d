#include "display/tests/display_fixture.h"
