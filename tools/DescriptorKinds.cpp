/*
 * Gives the core's descriptor and matching-method registries their command-line form: a name-to-id
 * map for --descriptor, and a --method option whose help text is built from each method's
 * presentation. Both option adders set their target variable to the default before registering, so
 * a command that omits the option still sees the default.
 */
#include "DescriptorKinds.h"

#include "descriptors/DescriptorKinds.h"
#include "descriptors/FrameDescriptor.h"
#include "methods/MatchingMethod.h"

namespace tessaly::cli {

const std::map<std::string, int>& descriptorKinds() {
    // The map is built once, on the first call. Kinds without an option name stay off the command
    // line, and emplace keeps the first id when two kinds share a name.
    static const std::map<std::string, int> kinds = [] {
        std::map<std::string, int> byName;
        for (const DescriptorKindName& kind : descriptorKindNames())
            if (!kind.optionName.empty()) byName.emplace(kind.optionName, kind.type);
        return byName;
    }();
    return kinds;
}

std::string descriptorName(int type) { return descriptorShortName(type); }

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

// "Matching method: classic (...; the default) or robust (...; --descriptor does not apply)".
std::string methodOptionHelp() {
    const std::vector<const MatchingMethod*>& methods = matchingMethods().list();
    std::string help = "Matching method: ";
    for (size_t i = 0; i < methods.size(); ++i) {
        const MethodPresentation& method = methods[i]->presentation();
        // With three methods a, b and c this gives "a (...; the default), b (...) or c (...)";
        // with two it gives "a (...) or b (...)".
        if (i > 0) help += i + 1 == methods.size() ? " or " : ", ";
        help += method.name + " (" + method.commandLineHelp;
        if (i == 0) help += "; the default";
        if (!method.takesDescriptorKind) help += "; --descriptor does not apply";
        help += ")";
    }
    return help;
}

CLI::Option* addMethodOption(CLI::App& command, std::string& method) {
    // front() requires at least one registered method.
    const std::string defaultMethod = matchingMethods().list().front()->name();
    method = defaultMethod;
    return command.add_option("--method", method, methodOptionHelp())
        ->check(CLI::IsMember(matchingMethods().names()))
        ->type_name("METHOD")
        ->default_str(defaultMethod);
}

}  // namespace tessaly::cli
