/*
 * Shows the page dots as one shape layer each and animates their fill colours. draw() rebuilds the
 * layers from the page count, the sizes and the current page; setCurrentPage() only stores the
 * clamped page and animates dots that already exist. The count, colours and sizes are plain
 * fields, so a change to them reaches existing dots only at the next draw().
 */
#include "app/controls/page_control_view.h"

#include <cstdio>
#include <string>

#include "app/controls/animation_shortcuts.h"
#include "foundation/logging.h"
#include "ui/animation.h"
#include "ui/transaction.h"

namespace app {

namespace {

std::string number(double v) {
    char buf[32];
    // %g drops trailing zeros, so 8 prints as "8" and 10.5 as "10.5".
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string describeRect(const ui::Rect& r) {
    return "{{" + number(r.minX()) + ", " + number(r.minY()) + "}, {" + number(r.width()) + ", " +
           number(r.height()) + "}}";
}

std::string describeSize(double w, double h) { return "{" + number(w) + ", " + number(h) + "}"; }

// The line comes from the caller because __LINE__ in here would name this helper.
void logFromDraw(foundation::LogLevel level, int line, std::string message) {
    foundation::Logger::shared().log(level, __FILE__, "draw", line, std::move(message));
}

}  // namespace

PageControlView::PageControlView(const ui::Rect& frame) : ui::View(frame) {}

void PageControlView::setCurrentPage(long page) {
    long stored = page < 0 ? 0 : page;
    // The upper bound is applied last, so it wins when there are no pages: with 3 pages 7 becomes
    // 2, with 0 pages 0 becomes -1.
    if (stored > numberOfPages - 1) stored = numberOfPages - 1;
    const long previous = currentPage_;
    currentPage_ = stored;
    animatePageChange(previous, stored);
}

void PageControlView::animatePageChange(long from, long to) {
    if (from == to) return;
    // Before the first drawing, after a change of the page count or with no pages a dot
    // may be missing: only the dots that exist are animated.
    auto animate = [&](long index, const ui::Color& color, const char* key) {
        if (index < 0 || index >= static_cast<long>(dotLayers_.size())) return;
        auto a = ui::BasicAnimation::make("fillColor");
        a->toValue = color;
        a->duration = animationDuration;
        // The layer's own fill colour is not changed, so the finished animation has to stay and
        // hold its end colour; otherwise the dot would fall back to the old one.
        a->fillMode = ui::FillMode::Forwards;
        a->removedOnCompletion = false;
        dotLayers_[static_cast<std::size_t>(index)]->addAnimation(a, key);
    };
    animate(from, pageIndicatorTintColor, "oldPageAnimation");
    animate(to, currentPageIndicatorTintColor, "newPageAnimation");
}

void PageControlView::draw(ui::GraphicsContext& context, const ui::Rect& dirtyRect) {
    ui::View::draw(context, dirtyRect);
    const double pages = static_cast<double>(numberOfPages);
    // Gaps lie only between dots: 3 pages with the default sizes need 2 * 8 + 3 * 8 = 40 points.
    const double requiredWidth = (pages - 1) * dotMargin + dotLength * pages;
    // Too little room is only logged; the dots are drawn all the same.
    if (dirtyRect.width() < requiredWidth || dirtyRect.height() < dotLength) {
        logFromDraw(foundation::LogLevel::Error, __LINE__, "dirtyRect doesn't have enough space to draw all dots");
        logFromDraw(foundation::LogLevel::Verbose, __LINE__, "current Rect :" + describeRect(dirtyRect));
        logFromDraw(foundation::LogLevel::Verbose, __LINE__,
                    "required Size:" + describeSize(requiredWidth, dotLength));
    }
    // The old dots go first, or every drawing would stack another row on the layer.
    for (auto& dot : dotLayers_) dot->removeFromSuperlayer();
    dotLayers_.clear();
    withoutActions([&] {
        for (long i = 0; i < numberOfPages; ++i) {
            const ui::Rect rect{(dirtyRect.width() - requiredWidth) * 0.5 + static_cast<double>(i) * (dotLength + dotMargin),
                                (dirtyRect.height() - dotLength) * 0.5 - dotLength * 0.5, dotLength, dotLength};
            auto dot = ui::ShapeLayer::make();
            dot->setPath(ui::BezierPath::oval(rect));
            // New layers carry no animations, so the stored page alone decides the colours after a
            // redraw.
            dot->setFillColor(i == currentPage_ ? currentPageIndicatorTintColor : pageIndicatorTintColor);
            layer().addSublayer(dot);
            dotLayers_.push_back(dot);
        }
    });
}

}  // namespace app
