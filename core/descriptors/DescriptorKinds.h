#pragma once

#include <string>
#include <vector>

namespace tessaly {

// The descriptor kinds by their stored type id, the short name the command line chooses them
// by and the words an error message names them with.
struct DescriptorKindName {
    int type;
    // "colhist"; empty for a kind that no --descriptor chooses (a method brings it along).
    std::string optionName;
    // "colour histogram".
    std::string description;
};

// Every kind, in the order of their type ids.
const std::vector<DescriptorKindName>& descriptorKindNames();

// The short name of a type id ("colhist", or the description of a kind no option chooses), or
// the id as a number when the kind is unknown.
std::string descriptorShortName(int type);
// The words for a type id ("colour histogram"), "unknown descriptor" when the kind is unknown.
std::string descriptorDescription(int type);

}  // namespace tessaly
