#pragma once

#include "dsp/fb_comp_mono_processor.h"
#include "dsp/mydsp8k.h"

namespace dsp {

// The eight-band processor, run at 8000 Hz.
using FBComp10bMono8k = FbCompMonoProcessor<mydsp8k>;

}  // namespace dsp
