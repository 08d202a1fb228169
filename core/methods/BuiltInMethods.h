#pragma once

namespace tessaly {

class MatchingMethods;

// Registers the methods the tool comes with, in the order the front ends offer them.
void registerBuiltInMethods(MatchingMethods& methods);

}  // namespace tessaly
