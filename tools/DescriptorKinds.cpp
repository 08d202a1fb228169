#include "DescriptorKinds.h"

#include "FrameDescriptor.h"
#include "FrameDescriptorExtractor.h"

namespace tessaly::cli {

const std::map<std::string, int>& descriptorKinds() {
    static const std::map<std::string, int> kinds = {
        {"colhist", FrameDescriptor::COLHIST},     {"gradhist", FrameDescriptor::GRADHIST},
        {"gradrghist", FrameDescriptor::GRADRGHIST}, {"quickhist", FrameDescriptor::QUICKHIST},
        {"surf", FrameDescriptor::SURF},
    };
    return kinds;
}

std::string descriptorName(int type) {
    for (const auto& [name, id] : descriptorKinds())
        if (id == type) return name;
    return std::to_string(type);
}

CLI::Option* addDescriptorOption(CLI::App& command, int& type) {
    type = FrameDescriptor::COLHIST;
    return command
        .add_option("--descriptor", type,
                    "Frame descriptor kind: colhist (colour histogram, the default), gradhist, gradrghist, "
                    "quickhist or surf")
        ->transform(CLI::CheckedTransformer(descriptorKinds(), CLI::ignore_case).description(""))
        ->type_name("KIND")
        ->default_str("colhist");
}

}  // namespace tessaly::cli
