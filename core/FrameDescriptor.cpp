/*
 * Defines the string constant NODE_VECTOR in the tessaly namespace, after pulling in the
 * descriptor, keyframe, segment, comparison and sequence headers.
 */
#include "FrameDescriptor.h"
#include "FrameDescriptorExtractor.h"
#include "KeyFrames.h"
#include "KeyFramesExtractor.h"
#include "SegmentsExtractor.h"
#include "SimilarityMatrix.h"
#include "TimelineItems.h"
#include "VideoComparer.h"
#include "VideoSequence.h"
#include "VideoSequenceData.h"
#include "VideoSequenceDataSource.h"

namespace tessaly {
const char* const NODE_VECTOR = "v";
}
