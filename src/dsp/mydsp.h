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
    // Works in 4-frame chunks; before each full chunk the clock is read and the
    // block stops (false) once 0.9 * maxTimeMs have passed. A trailing partial
    // chunk is processed without a check.
    bool compute(int count, FAUSTFLOAT** inputs, FAUSTFLOAT** outputs, double maxTimeMs) override;
};

}  // namespace dsp
