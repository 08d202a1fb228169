#pragma once

#include <map>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/core.hpp>

#include "analysis/VideoSequenceDataSource.h"

// The descriptor kinds by the names the command line uses for them.
namespace tessaly::cli {

// The kinds --descriptor chooses (colhist 1, gradhist 2, gradrghist 3, quickhist 5, surf 6).
const std::map<std::string, int>& descriptorKinds();

// The short name of a type id (see tessaly::descriptorShortName).
std::string descriptorName(int type);

// Adds --descriptor NAME to a command; `type` receives the type id and starts as colhist's.
CLI::Option* addDescriptorOption(CLI::App& command, int& type);

// Adds --method NAME to a command, offering every registered matching method; `method`
// receives the name and starts as the first registered one's.
CLI::Option* addMethodOption(CLI::App& command, std::string& method);

}  // namespace tessaly::cli
