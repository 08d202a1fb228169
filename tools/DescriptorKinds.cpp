#include "DescriptorKinds.h"

#include "descriptors/FrameDescriptor.h"
#include "descriptors/FrameDescriptorExtractor.h"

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
    // Not a --descriptor choice: the robust method brings its own kind.
    if (type == FrameDescriptor::ROBUSTHASH) return "robust hash";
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

CLI::Option* addMethodOption(CLI::App& command, std::string& method) {
    method = "classic";
    return command
        .add_option("--method", method,
                    "Matching method: classic (keyframes every 25 frames, one global alignment; the default) or "
                    "robust (picture hashes 5 times a second; finds shared stretches through re-encoding, grading, "
                    "frame-rate changes, bars, cropping and mirroring, and nothing between unrelated videos; "
                    "--descriptor does not apply)")
        ->check(CLI::IsMember({"classic", "robust"}))
        ->type_name("METHOD")
        ->default_str("classic");
}

}  // namespace tessaly::cli
