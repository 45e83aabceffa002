#pragma once
// Third-party code: keep its warnings out of our -Werror build.
#pragma GCC system_header
// Faust's architecture headers declare `class dsp` at global scope, which would
// collide with our `dsp` namespace, so they are wrapped in `faust`. Everything
// they include from the system comes first so that it stays global.
#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <assert.h>
#include <float.h>
#include <stdio.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#ifndef FAUSTFLOAT
#define FAUSTFLOAT float
#endif

namespace faust {
#include <faust/gui/meta.h>
#include <faust/gui/UI.h>
#include <faust/gui/PathBuilder.h>
#include <faust/dsp/dsp.h>
#include <faust/gui/APIUI.h>
}  // namespace faust
