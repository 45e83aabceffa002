#pragma once

#include "dsp/fb_comp_dsp_base.h"

namespace dsp {

// Ten-band filter-bank compressor at the stream's rate ("fb_comp_10b_mono").
// Parameter table: 57 entries; see buildUserInterface for the order.
class mydsp : public detail::FbCompDspBase<10> {
public:
    mydsp();

    void buildUserInterface(faust::UI* ui_interface) override;
    void metadata(faust::Meta* m) override;
    mydsp* clone() override { return new mydsp(); }

    using FbCompDspBase::compute;
    // Works in runs of 128 frames; before each run of 4 frames or more the
    // clock is read and the block stops (false) once 0.9 * maxTimeMs have
    // passed. A last run of fewer than 4 frames (so a block of fewer than 4)
    // is processed without a check.
    bool compute(int count, FAUSTFLOAT** inputs, FAUSTFLOAT** outputs, double maxTimeMs) override;
};

}  // namespace dsp
