#pragma once

#include <memory>
#include <string>

namespace ui {

// Cubic Bezier timing from (0,0) to (1,1) through two control points.
class MediaTimingFunction {
public:
    MediaTimingFunction(double c1x, double c1y, double c2x, double c2y, std::string name = {})
        : c1x_(c1x), c1y_(c1y), c2x_(c2x), c2y_(c2y), name_(std::move(name)) {}

    // The four named curves, made once and shared.
    static const std::shared_ptr<const MediaTimingFunction>& linear();
    static const std::shared_ptr<const MediaTimingFunction>& easeIn();
    static const std::shared_ptr<const MediaTimingFunction>& easeOut();
    static const std::shared_ptr<const MediaTimingFunction>& easeInEaseOut();
    static const std::shared_ptr<const MediaTimingFunction>& defaultFunction();

    // Progress for an elapsed fraction in [0, 1].
    double evaluate(double t) const;
    const std::string& name() const { return name_; }

private:
    double c1x_, c1y_, c2x_, c2y_;
    std::string name_;
};

using TimingFunctionRef = std::shared_ptr<const MediaTimingFunction>;

}  // namespace ui
