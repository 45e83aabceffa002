/*
 * Walks a window's view tree and reports texts too big for their space, texts and views that stick
 * out, and views that cover one another. A Checker serves one pass: visit() measures the texts of
 * each shown view, from its recorded drawing and its text layers, and gathers in units_ the
 * controls and leaf views with the area they visibly fill. checkOverlaps() then compares those
 * units in pairs, so it has to follow the walk. Nothing is drawn here, so the result reflects the
 * drawing already recorded.
 */
#include "ui/fit_report.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>

#include "ui/attributed_string.h"
#include "ui/control.h"
#include "ui/controls.h"
#include "ui/font.h"
#include "ui/shape_layer.h"
#include "ui/view.h"
#include "ui/window.h"

namespace ui {
namespace {

// Rounding of the measurer and of frames placed on half points.
constexpr double kSlack = 0.75;
// Views that share no more than a border line do not overlap.
constexpr double kTouch = 1.0;

// The slack widens `outer` on all sides: against a right edge at 100, an inner edge at 100.75 is
// still inside and one at 101 is not.
bool inside(const Rect& inner, const Rect& outer, double slack = kSlack) {
    return inner.minX() >= outer.minX() - slack && inner.maxX() <= outer.maxX() + slack &&
           inner.minY() >= outer.minY() - slack && inner.maxY() <= outer.maxY() + slack;
}

// Rectangles that lie apart give a negative width or height. Spans 0 to 50 and 49 to 100 share 1
// point and merely touch; if the second starts at 48, they share 2 and count.
bool overlaps(const Rect& a, const Rect& b) {
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return w > kTouch && h > kTouch;
}

// Looks only at the view itself; hidden ancestors are covered because the walk does not descend
// into them.
bool shown(const View& view) { return !view.isHidden() && view.alphaValue() > 0.01; }

// Text wider than the box is not clipped: centred in a box from 10 to 110, a width of 140 starts
// at 60 - 70 = -10, which lets the later position checks see it.
double alignedX(TextAlignment alignment, const Rect& box, double width) {
    switch (alignment) {
        case TextAlignment::Center: return box.midX() - width / 2;
        case TextAlignment::Right: return box.maxX() - width;
        default: return box.minX();
    }
}

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (text.size() > 90) text = text.substr(0, 87) + "...";
    return text;
}

// One measured text. For wrapped text `box` is capped at the width it was given while `needed` is
// not, so the size checks use `needed` to catch a word too wide to break.
struct Text {
    std::string string;
    Size needed;
    Rect box;       // where the laid-out text lies, in the view's coordinates
    Rect frame;     // the box it was given, in the view's coordinates
    bool wraps = false;
};

class Checker {
public:
    explicit Checker(const Window& window) : window_(window) {
        const Rect f = window.frame();
        windowRect_ = {0, 0, f.width(), f.height()};
    }

    // Good for one call, since the report is moved out.
    FitReport run() {
        visit(window_.contentView(), true);
        checkOverlaps();
        return std::move(report_);
    }

private:
    // `limit` is what `where` was held against: the text's box, the view, the window or, for a
    // covered view, the area of `cover`. The plain view pointers in the problem must not be
    // followed once the views are gone.
    void add(FitProblem::Kind kind, const View& view, const std::string& text, Size needed, Rect where, Rect limit,
             const View* cover = nullptr) {
        std::string other = cover ? describeView(*cover) + textSuffix(*cover) : std::string();
        report_.problems.push_back(
            {kind, describeView(view), oneLine(text), std::move(other), needed, where, limit, &view, cover});
    }

    // The root is spared the window check and does not become a unit, because the other views all
    // lie on it. A hidden view ends the walk for its whole subtree.
    void visit(const View& view, bool root) {
        if (!shown(view)) return;
        const Rect inWindow = view.convertRectTo(view.bounds(), nullptr);
        const bool outside = !root && !view.frame().isEmpty() && !inside(inWindow, windowRect_);
        if (outside) add(FitProblem::Kind::ViewOutsideWindow, view, {}, {}, inWindow, windowRect_);
        const std::vector<Text> texts = checkTexts(view, !outside);
        if (!root) {
            const bool control = dynamic_cast<const Control*>(&view) != nullptr;
            const bool leaf = std::none_of(view.subviews().begin(), view.subviews().end(),
                                           [](const auto& v) { return shown(*v); });
            // A control, or a view without shown subviews, counts as one unit. Returning through
            // visitParts() keeps its inner views out of units_, so they are not compared with it
            // or its neighbours. Other containers are not units; the walk goes on to what they
            // hold.
            if ((control || leaf) && !view.frame().isEmpty()) {
                if (auto area = visibleArea(view, texts)) units_.push_back({&view, *area});
                return visitParts(view);
            }
        }
        for (const auto& sub : view.subviews()) visit(*sub, false);
    }

    // A control's parts are checked for their texts and the window, not against each other.
    void visitParts(const View& control) {
        for (const auto& sub : control.subviews()) {
            if (!shown(*sub)) continue;
            const Rect inWindow = sub->convertRectTo(sub->bounds(), nullptr);
            const bool outside = !sub->frame().isEmpty() && !inside(inWindow, windowRect_);
            if (outside) add(FitProblem::Kind::ViewOutsideWindow, *sub, {}, {}, inWindow, windowRect_);
            checkTexts(*sub, !outside);
            visitParts(*sub);
        }
    }

    // A label without background or border shows only its text; other views their frame.
    static std::optional<Rect> visibleArea(const View& view, const std::vector<Text>& texts) {
        if (auto* part = dynamic_cast<const ShowsPartOfItsFrame*>(&view))
            return view.convertRectTo(part->shownRect(), nullptr);
        auto* field = dynamic_cast<const TextField*>(&view);
        if (!field || field->isEditable || field->drawsBackground || field->isBordered)
            return view.convertRectTo(view.bounds(), nullptr);
        // A label 200 wide with 40 points of text leaves the other 160 free for a neighbour.
        // Without any text it has no area and takes no part in the overlap check.
        Rect area;
        for (const auto& t : texts) area = area.unionWith(t.box);
        if (area.isEmpty()) return std::nullopt;
        return view.convertRectTo(area, nullptr);
    }

    // A view already found outside the window is not reported again for its texts there.
    std::vector<Text> checkTexts(const View& view, bool viewInside) {
        std::vector<Text> texts;
        collectDrawnTexts(view, texts);
        // Subview layers belong to the same layer tree, but each subview is checked on its own;
        // without this set its texts would be reported twice.
        std::set<const Layer*> subviewLayers;
        for (const auto& sub : view.subviews()) subviewLayers.insert(&sub->layer());
        collectLayerTexts(view.layer(), view.layer(), subviewLayers, texts);

        const Rect bounds = view.bounds();
        for (const auto& t : texts) {
            // One-line text must fit the narrower of its box and the view, while only the view
            // limits its height. Wrapped text is held to the view's width and the smaller of the
            // two heights. With a view 100 wide and a box of 80, a line needing 80.5 passes and
            // one needing 81 is too wide.
            const double widthLimit = t.wraps ? bounds.width() : std::min(bounds.width(), t.frame.width());
            const double heightLimit = std::min(bounds.height(), t.wraps ? t.frame.height() : bounds.height());
            // The chain reports at most one problem per text, size before position.
            if (t.needed.width > widthLimit + kSlack) {
                add(FitProblem::Kind::TextTooWide, view, t.string, t.needed, view.convertRectTo(t.box, nullptr),
                    view.convertRectTo(t.frame.width() < bounds.width() ? t.frame : bounds, nullptr));
            } else if (t.needed.height > heightLimit + kSlack) {
                add(FitProblem::Kind::TextTooTall, view, t.string, t.needed, view.convertRectTo(t.box, nullptr),
                    view.convertRectTo(t.wraps && t.frame.height() < bounds.height() ? t.frame : bounds, nullptr));
            } else if (!inside(t.box, bounds)) {
                add(FitProblem::Kind::TextOutsideView, view, t.string, t.needed, view.convertRectTo(t.box, nullptr),
                    view.convertRectTo(bounds, nullptr));
            } else if (const Rect w = view.convertRectTo(t.box, nullptr); viewInside && !inside(w, windowRect_)) {
                add(FitProblem::Kind::TextOutsideWindow, view, t.string, t.needed, w, windowRect_);
            }
        }
        return texts;
    }

    // What draw() recorded: labels and the platform's buttons.
    void collectDrawnTexts(const View& view, std::vector<Text>& out) {
        // An editable field scrolls its text while typing; its frame is not a limit.
        if (auto* field = dynamic_cast<const TextField*>(&view); field && field->isEditable) return;
        const auto& measurer = TextMeasurer::current();
        for (const auto& c : view.layer().drawing()) {
            if (c.kind == DrawCommand::Kind::DrawText && !c.text.empty()) {
                const Size s = measurer.measure(c.text, c.font);
                const Rect box{alignedX(c.alignment, c.rect, s.width), c.rect.midY() - s.height / 2, s.width, s.height};
                out.push_back({c.text, s, box, c.rect, false});
            } else if (c.kind == DrawCommand::Kind::DrawStyledText && c.styledText && !c.styledText->empty()) {
                const Size s = measurer.measureStyled(*c.styledText, c.wraps ? c.rect.width() : 0, c.wraps);
                // Styled text is laid out from the box's top edge.
                const double y = view.isFlipped() ? c.rect.minY() : c.rect.maxY() - s.height;
                const double x = c.wraps ? c.rect.minX()
                                         : alignedX(c.styledText->paragraphStyle.alignment, c.rect, s.width);
                out.push_back({c.styledText->string(), s, {x, y, std::min(s.width, c.wraps ? c.rect.width() : s.width),
                                                            s.height},
                               c.rect, c.wraps});
            }
        }
    }

    // Text layers of the view's own layer tree (a flat button's title), not of subviews.
    void collectLayerTexts(const Layer& viewLayer, const Layer& layer, const std::set<const Layer*>& skip,
                           std::vector<Text>& out) {
        for (const auto& sub : layer.sublayers()) {
            // Skipping a layer skips its sublayers as well.
            if (skip.count(sub.get()) || sub->isHidden() || sub->opacity() <= 0.01) continue;
            if (auto* text = dynamic_cast<const TextLayer*>(sub.get()); text && !text->string().empty()) {
                const Rect frame = toViewLayer(viewLayer, *text, text->frame());
                Font font = text->font();
                font.pointSize = text->fontSize();
                const auto& measurer = TextMeasurer::current();
                Size s;
                TextAlignment alignment = text->alignmentMode();
                if (auto styled = text->attributedString()) {
                    auto resolved = styled->resolved(font, Color::whiteColor());
                    // An alignment set in the styled text wins over the layer's own; Natural
                    // leaves the layer's in force.
                    if (resolved.paragraphStyle.alignment != TextAlignment::Natural)
                        alignment = resolved.paragraphStyle.alignment;
                    s = measurer.measureStyled(resolved, text->isWrapped() ? frame.width() : 0, text->isWrapped());
                } else if (text->isWrapped()) {
                    // measure() takes no width, so wrapped plain text is measured as styled text,
                    // which can break at the frame's width.
                    AttributedString plain(text->string());
                    s = measurer.measureStyled(plain.resolved(font, Color::whiteColor()), frame.width(), true);
                } else {
                    s = measurer.measure(text->string(), font);
                }
                const double w = text->isWrapped() ? std::min(s.width, frame.width()) : s.width;
                const Rect box{alignedX(alignment, frame, w), frame.midY() - s.height / 2, w, s.height};
                out.push_back({text->string(), s, box, frame, text->isWrapped()});
            }
            collectLayerTexts(viewLayer, *sub, skip, out);
        }
    }

    // A rectangle in `layer`'s superlayer space, taken up to the view's layer (whose
    // sublayer space is the view's coordinate system).
    static Rect toViewLayer(const Layer& viewLayer, const Layer& layer, Rect r) {
        // Each turn lifts `r` one layer up. A flipped layer mirrors y first: within bounds from 0
        // to 100, a span of 10 to 30 becomes 70 to 90. Then the frame's origin less the bounds'
        // origin is added, so a frame at 50 whose bounds start at 20 shifts it by 30.
        for (const Layer* s = layer.superlayer(); s && s != &viewLayer; s = s->superlayer()) {
            const Rect b = s->bounds();
            if (s->isGeometryFlipped()) r.origin.y = b.minY() + b.maxY() - r.maxY();
            const Rect f = s->frame();
            r = r.offsetBy(f.minX() - b.minX(), f.minY() - b.minY());
        }
        return r;
    }

    void checkOverlaps() {
        for (std::size_t i = 0; i < units_.size(); ++i) {
            for (std::size_t j = i + 1; j < units_.size(); ++j) {
                // units_ is in visiting order, in which later subviews lie above earlier ones, so
                // the higher index is the covering view.
                const auto& [below, a] = units_[i];
                const auto& [above, b] = units_[j];
                if (!overlaps(a, b)) continue;
                if (below->isDescendantOf(above) || above->isDescendantOf(below)) continue;
                // The consent of either view is enough.
                if (allows(*below, *above) || allows(*above, *below)) continue;
                // The order matters: a small badge inside a panel passes when it comes after the
                // panel, but is reported when it comes before, because the panel then covers it.
                if (inside(b, a, kTouch)) continue;  // `below` is the backdrop of `above`
                add(FitProblem::Kind::ViewCovered, *below, textOf(*below), {}, a, b, above);
            }
        }
    }

    static bool allows(const View& view, const View& other) {
        auto* overlay = dynamic_cast<const OverlapsOnPurpose*>(&view);
        return overlay && overlay->mayOverlap(other);
    }

    static std::string textOf(const View& view) {
        if (auto* button = dynamic_cast<const Button*>(&view)) return button->title();
        // For a secure field this gives bullets, which keeps the password out of the report.
        if (auto* field = dynamic_cast<const TextField*>(&view)) return field->displayedString();
        return {};
    }
    static std::string textSuffix(const View& view) {
        const std::string t = oneLine(textOf(view));
        return t.empty() ? std::string() : " \"" + t + "\"";
    }

    const Window& window_;
    Rect windowRect_;
    std::vector<std::pair<const View*, Rect>> units_;
    FitReport report_;
};

std::string rect(const Rect& r) {
    std::ostringstream s;
    s << "(" << r.minX() << ", " << r.minY() << ", " << r.width() << " x " << r.height() << ")";
    return s.str();
}

}  // namespace

std::string describeView(const View& view) {
    std::string name = view.className();
    // The identifier wins over the accessibility label; with neither, the class name stands alone.
    const std::string& label = !view.identifier.empty() ? view.identifier : view.accessibilityLabel;
    if (!label.empty()) name += " '" + label + "'";
    return name;
}

// Uses only the strings and rectangles stored by add(), not the view pointers, so a problem can
// still be printed after its views are gone.
std::string FitProblem::describe() const {
    std::ostringstream s;
    const std::string quoted = text.empty() ? std::string() : " \"" + text + "\"";
    switch (kind) {
        case Kind::TextTooWide:
            s << view << quoted << ": the text is " << needed.width << " wide, its frame " << rect(limit)
              << " only " << limit.width();
            break;
        case Kind::TextTooTall:
            s << view << quoted << ": the text is " << needed.height << " tall, its frame " << rect(limit)
              << " only " << limit.height();
            break;
        case Kind::TextOutsideView:
            s << view << quoted << ": the text at " << rect(where) << " runs out of its view " << rect(limit);
            break;
        case Kind::TextOutsideWindow:
            s << view << quoted << ": the text at " << rect(where) << " runs out of the window " << rect(limit);
            break;
        case Kind::ViewOutsideWindow:
            s << view << " at " << rect(where) << " lies partly outside the window " << rect(limit);
            break;
        case Kind::ViewCovered:
            s << view << quoted << " at " << rect(where) << " lies under " << other << " at " << rect(limit);
            break;
    }
    return s.str();
}

std::string FitReport::describe() const {
    std::string out;
    for (const auto& p : problems) out += p.describe() + "\n";
    return out;
}

FitReport fitReport(const Window& window) { return Checker(window).run(); }

}  // namespace ui
