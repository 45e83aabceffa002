/*
 * Builds paths from move, line, cubic and close elements, and measures, transforms and flattens
 * them. The drawing calls append to elements_ and move current_, the point the next segment starts
 * from, while subpathStart_ remembers where close returns to. Rounded rects, ovals, arcs and
 * quadratic curves are all reduced to cubics, so later steps handle only one kind of curve.
 * flattened turns the elements into polylines, and length sums those.
 */
#include "ui/bezier_path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {

namespace {
constexpr double kKappa = 0.5522847498307936;  // circle approximation by cubics
}

BezierPath BezierPath::rect(const Rect& r) {
    BezierPath p;
    p.moveTo(r.origin).lineTo({r.maxX(), r.minY()}).lineTo({r.maxX(), r.maxY()}).lineTo({r.minX(), r.maxY()}).close();
    return p;
}

BezierPath BezierPath::roundedRect(const Rect& r, double rx, double ry) {
    // A radius is limited to half its side so that two corners cannot overlap: a 100 by 40 rect
    // with radii of 30 gets rx 30 and ry 20.
    rx = std::clamp(rx, 0.0, r.width() / 2);
    ry = std::clamp(ry, 0.0, r.height() / 2);
    if (rx <= 0 || ry <= 0) return rect(r);
    BezierPath p;
    const double kx = rx * kKappa, ky = ry * kKappa;
    p.moveTo({r.minX() + rx, r.minY()});
    p.lineTo({r.maxX() - rx, r.minY()});
    // Control points lie on the edges, which makes the corner meet the straight sides smoothly.
    // For a 100 by 100 rect at the origin with radius 10, this corner runs from (90, 0) to (100,
    // 10) with controls near (95.52, 0) and (100, 4.48).
    p.curveTo({r.maxX(), r.minY() + ry}, {r.maxX() - rx + kx, r.minY()}, {r.maxX(), r.minY() + ry - ky});
    p.lineTo({r.maxX(), r.maxY() - ry});
    p.curveTo({r.maxX() - rx, r.maxY()}, {r.maxX(), r.maxY() - ry + ky}, {r.maxX() - rx + kx, r.maxY()});
    p.lineTo({r.minX() + rx, r.maxY()});
    p.curveTo({r.minX(), r.maxY() - ry}, {r.minX() + rx - kx, r.maxY()}, {r.minX(), r.maxY() - ry + ky});
    p.lineTo({r.minX(), r.minY() + ry});
    p.curveTo({r.minX() + rx, r.minY()}, {r.minX(), r.minY() + ry - ky}, {r.minX() + rx - kx, r.minY()});
    p.close();
    return p;
}

// With radii of half each side, the straight edges shrink to zero length and only the four corner
// curves remain.
BezierPath BezierPath::oval(const Rect& r) { return roundedRect(r, r.width() / 2, r.height() / 2); }

BezierPath BezierPath::arc(Point c, double radius, double a0, double a1, bool clockwise) {
    BezierPath p;
    p.addArc(c, radius, a0, a1, clockwise);
    return p;
}

BezierPath& BezierPath::moveTo(Point p) {
    elements_.push_back({ElementType::MoveTo, {p, {}, {}}});
    current_ = subpathStart_ = p;
    return *this;
}

BezierPath& BezierPath::lineTo(Point p) {
    // A line needs a starting point, so on an empty path it becomes a move.
    if (elements_.empty()) return moveTo(p);
    elements_.push_back({ElementType::LineTo, {p, {}, {}}});
    current_ = p;
    return *this;
}

BezierPath& BezierPath::curveTo(Point end, Point c1, Point c2) {
    if (elements_.empty()) moveTo(current_);
    // Stored as first control, second control, end, unlike the parameter order; bounds and
    // flattened rely on this layout.
    elements_.push_back({ElementType::CurveTo, {c1, c2, end}});
    current_ = end;
    return *this;
}

BezierPath& BezierPath::quadTo(Point end, Point c) {
    // The exact cubic for a quadratic has its controls two thirds of the way from each end to c.
    // From (0, 0) to (6, 0) with c (3, 3), they are (2, 2) and (4, 2). current_ must be read
    // before curveTo moves it.
    Point c1{current_.x + 2.0 / 3 * (c.x - current_.x), current_.y + 2.0 / 3 * (c.y - current_.y)};
    Point c2{end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)};
    return curveTo(end, c1, c2);
}

BezierPath& BezierPath::addArc(Point c, double r, double a0, double a1, bool clockwise) {
    double sweep = a1 - a0;
    const double full = 2 * std::numbers::pi;
    // Gives the sweep the sign of the direction by adding or taking away full turns. Going
    // clockwise from 0 to pi / 2 makes it -3 * pi / 2, drawn as three segments.
    if (clockwise) {
        while (sweep > 0) sweep -= full;
    } else {
        while (sweep < 0) sweep += full;
    }
    Point start{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
    // On a path that already has elements, a straight line joins the current point to the start of
    // the arc.
    if (elements_.empty()) moveTo(start); else lineTo(start);
    // Each cubic covers at most a quarter turn to stay close to the circle. The small subtraction
    // keeps rounding error from adding a segment to an exact quarter, and the minimum of 1 avoids
    // dividing by zero for an empty sweep.
    int segments = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    double step = sweep / segments;
    // Distance of the controls along the tangents, per unit of radius. It takes the sign of step,
    // so the same formulas serve both directions; for a quarter turn it equals kKappa.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < segments; ++i) {
        double b = a + step;
        Point p0{c.x + r * std::cos(a), c.y + r * std::sin(a)};
        Point p3{c.x + r * std::cos(b), c.y + r * std::sin(b)};
        Point c1{p0.x - k * r * std::sin(a), p0.y + k * r * std::cos(a)};
        Point c2{p3.x + k * r * std::sin(b), p3.y - k * r * std::cos(b)};
        curveTo(p3, c1, c2);
        a = b;
    }
    return *this;
}

BezierPath& BezierPath::close() {
    if (!elements_.empty()) {
        elements_.push_back({ElementType::Close, {}});
        // Drawing on after a close continues from the start of the subpath.
        current_ = subpathStart_;
    }
    return *this;
}

BezierPath& BezierPath::append(const BezierPath& o) {
    elements_.insert(elements_.end(), o.elements_.begin(), o.elements_.end());
    // The pen moves to where the other path left it, so later segments and close carry on that
    // path's last subpath.
    current_ = o.current_;
    subpathStart_ = o.subpathStart_;
    return *this;
}

Rect BezierPath::bounds() const {
    if (elements_.empty()) return {};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const auto& e : elements_) {
        // Close is skipped because its points carry no position. Control points are included, so
        // the box contains the curve but may be larger: a curve from (0, 0) to (6, 0) with
        // controls (2, 2) and (4, 2) peaks at 1.5, yet the box is 2 high.
        int n = e.type == ElementType::CurveTo ? 3 : (e.type == ElementType::Close ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            x0 = std::min(x0, e.points[i].x);
            y0 = std::min(y0, e.points[i].y);
            x1 = std::max(x1, e.points[i].x);
            y1 = std::max(y1, e.points[i].y);
        }
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

BezierPath BezierPath::transformed(const Transform& t) const {
    BezierPath out = *this;
    for (auto& e : out.elements_)
        for (auto& p : e.points) p = t.apply(p);
    // The pen is transformed too, so that segments added to the result join on in the new
    // coordinates.
    out.current_ = t.apply(current_);
    out.subpathStart_ = t.apply(subpathStart_);
    return out;
}

std::vector<std::vector<Point>> BezierPath::flattened(double tolerance) const {
    std::vector<std::vector<Point>> out;
    Point cur, start;
    for (const auto& e : elements_) {
        switch (e.type) {
        case ElementType::MoveTo:
            out.push_back({e.points[0]});
            cur = start = e.points[0];
            break;
        case ElementType::LineTo:
            if (out.empty()) out.push_back({cur});
            out.back().push_back(e.points[0]);
            cur = e.points[0];
            break;
        case ElementType::CurveTo: {
            if (out.empty()) out.push_back({cur});
            double approx = std::hypot(e.points[0].x - cur.x, e.points[0].y - cur.y) +
                            std::hypot(e.points[1].x - e.points[0].x, e.points[1].y - e.points[0].y) +
                            std::hypot(e.points[2].x - e.points[1].x, e.points[2].y - e.points[1].y);
            // The piece count grows with the length of the control polygon, which is at least as
            // long as the curve. A length of 200 at tolerance 0.5 gives 100 pieces. The floor of
            // 0.01 prevents division by zero, and the clamp bounds the work.
            int n = std::clamp(static_cast<int>(std::ceil(approx / std::max(tolerance, 0.01) / 4)), 4, 256);
            // Starts at 1 because the curve's first point already ends the polyline. cur must stay
            // unchanged until the loop is done, as each point is computed from it.
            for (int i = 1; i <= n; ++i) {
                double t = static_cast<double>(i) / n, u = 1 - t;
                double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
                out.back().push_back({w0 * cur.x + w1 * e.points[0].x + w2 * e.points[1].x + w3 * e.points[2].x,
                                      w0 * cur.y + w1 * e.points[0].y + w2 * e.points[1].y + w3 * e.points[2].y});
            }
            cur = e.points[2];
            break;
        }
        case ElementType::Close:
            // Adds the closing edge only if the polyline is not already back at its start, which
            // avoids a zero-length edge.
            if (!out.empty() && !(out.back().back() == start)) out.back().push_back(start);
            cur = start;
            break;
        }
    }
    return out;
}

// Sums straight chords, so curves come out slightly short. Closing edges count, but jumps between
// subpaths do not, since each is its own polyline.
double BezierPath::length() const {
    double total = 0;
    for (const auto& poly : flattened())
        for (std::size_t i = 1; i < poly.size(); ++i)
            total += std::hypot(poly[i].x - poly[i - 1].x, poly[i].y - poly[i - 1].y);
    return total;
}

}  // namespace ui
