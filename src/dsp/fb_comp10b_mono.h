#pragma once

#include "dsp/fb_comp_mono_processor.h"
#include "dsp/mydsp.h"

namespace dsp {

// The ten-band processor at the stream's rate.
using FBComp10bMono = FbCompMonoProcessor<mydsp>;

}  // namespace dsp
