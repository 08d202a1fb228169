#pragma once

#include "methods/MatchingMethod.h"

#include <atomic>
#include <string>

#include <opencv2/core.hpp>

namespace tessaly {

// A method's name, "classic", as the command line and the documents give it.
inline const char* comparisonMethodName(ComparisonMethod method) { return method.name(); }
// The registered method of that name; false (and `method` untouched) when there is none.
bool comparisonMethodFromName(const std::string& name, ComparisonMethod& method);

// How a video is analysed for a method (see MatchingMethod::dataSource).
cv::Ptr<VideoSequenceDataSource> dataSourceForMethod(ComparisonMethod method, int descriptorType);

// Compares two analysed videos with the method the settings name: a search of the query in a
// reference side built for this one comparison. Gives up with a cv::Exception once `cancel`
// (when given) turns true; raises one as well when either sequence data is missing, the method
// is not registered or the videos cannot be compared.
ComparisonResult compareSequences(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                                  const ComparisonSettings& settings, const std::atomic<bool>* cancel = nullptr,
                                  const ComparisonProgress& progress = nullptr);

}  // namespace tessaly
