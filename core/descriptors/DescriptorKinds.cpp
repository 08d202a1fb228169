/*
 * Maps descriptor type ids to option names and descriptions through one static table. Both lookups
 * scan it by id, falling back to the id as a number or to "unknown descriptor" when the id is
 * absent.
 */
#include "descriptors/DescriptorKinds.h"

#include "descriptors/FrameDescriptor.h"

namespace tessaly {

const std::vector<DescriptorKindName>& descriptorKindNames() {
    // Built once on the first call, which C++ makes thread-safe, and returned by reference from
    // then on.
    static const std::vector<DescriptorKindName> kinds = {
        {FrameDescriptor::COLHIST, "colhist", "colour histogram"},
        {FrameDescriptor::GRADHIST, "gradhist", "gradient histogram"},
        {FrameDescriptor::GRADRGHIST, "gradrghist", "gradient and chromaticity histogram"},
        {FrameDescriptor::QUICKHIST, "quickhist", "quick histogram"},
        {FrameDescriptor::SURF, "surf", "SURF features"},
        {FrameDescriptor::ROBUSTHASH, "", "robust hash"},
        {FrameDescriptor::REGIONHASH, "", "region hashes"},
    };
    return kinds;
}

namespace {

const DescriptorKindName* kindOf(int type) {
    for (const DescriptorKindName& kind : descriptorKindNames())
        if (kind.type == type) return &kind;
    return nullptr;
}

}  // namespace

std::string descriptorShortName(int type) {
    const DescriptorKindName* kind = kindOf(type);
    if (!kind) return std::to_string(type);
    // Kinds with an empty option name, such as the robust hash, show their description instead.
    return kind->optionName.empty() ? kind->description : kind->optionName;
}

std::string descriptorDescription(int type) {
    const DescriptorKindName* kind = kindOf(type);
    return kind ? kind->description : "unknown descriptor";
}

}  // namespace tessaly
