#pragma once

// The segments are what every method gives, so they live with the methods (methods/Segments.h);
// the window still names them here.
#include "methods/Segments.h"
