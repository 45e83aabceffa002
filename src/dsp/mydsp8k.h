#pragma once

#include "dsp/fb_comp_dsp_base.h"

namespace dsp {

// Eight-band twin for streams of 8000 Hz and less ("fb_comp_10b_mono_8k").
// Parameter table: 47 entries, no band 9 and band 10 controls.
class mydsp8k : public detail::FbCompDspBase<8> {
public:
    mydsp8k();

    void buildUserInterface(faust::UI* ui_interface) override;
    void metadata(faust::Meta* m) override;
    mydsp8k* clone() override { return new mydsp8k(); }

    using FbCompDspBase::compute;
    // Frame by frame; the clock is read before frames 0, 10, 20, ...
    bool compute(int count, FAUSTFLOAT** inputs, FAUSTFLOAT** outputs, double maxTimeMs) override;
};

}  // namespace dsp
