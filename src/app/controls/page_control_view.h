#pragma once

#include <memory>
#include <vector>

#include "ui/shape_layer.h"
#include "ui/view.h"

namespace app {

// A centred row of round dots, one per page; the current page's dot has its own colour
// and a page change fades the two dots' colours.
class PageControlView : public ui::View {
public:
    explicit PageControlView(const ui::Rect& frame = {});
    const char* className() const override { return "PageControlView"; }

    long numberOfPages = 0;
    bool hidesForSinglePage = true;  // kept for interface files; drawing ignores it
    ui::Color pageIndicatorTintColor = ui::Color::white(1.0 / 3.0);
    ui::Color currentPageIndicatorTintColor = ui::Color::whiteColor();
    double animationDuration = 0.04;
    double dotLength = 8;
    double dotMargin = 8;

    long currentPage() const { return currentPage_; }
    // Clamped to 0...pages - 1 (-1 with no pages); animates from the previous page.
    void setCurrentPage(long page);
    void animatePageChange(long from, long to);
    const std::vector<std::shared_ptr<ui::ShapeLayer>>& dotLayers() const { return dotLayers_; }

    void draw(ui::GraphicsContext& context, const ui::Rect& dirtyRect) override;

private:
    long currentPage_ = 0;
    std::vector<std::shared_ptr<ui::ShapeLayer>> dotLayers_;
};

}  // namespace app
