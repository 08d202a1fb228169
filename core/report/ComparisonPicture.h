#pragma once

// Each method draws its own comparison picture with these helpers, so they live with the methods
// (methods/ComparisonPicture.h); the window and the command line still name them here.
#include "methods/ComparisonPicture.h"
