#include "methods/BuiltInMethods.h"

#include "methods/MatchingMethod.h"
#include "methods/classic/ClassicMethod.h"
#include "methods/region/RegionMethod.h"
#include "methods/robust/RobustMethod.h"

namespace tessaly {

// A new method is a folder of its own beside these two and one line here.
void registerBuiltInMethods(MatchingMethods& methods) {
    methods.add(std::make_unique<ClassicMethod>());
    methods.add(std::make_unique<RobustMethod>());
    methods.add(std::make_unique<RegionMethod>());
}

}  // namespace tessaly
