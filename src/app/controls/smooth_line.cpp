/*
 * Turns a path into a smooth line in three stages: closedPathCopy rebuilds it closed, pathPoints
 * flattens that copy to a list of points, and smoothedPath runs a spline through the list. The
 * result is made of short straight segments, not curves. Subpath borders are lost in the list, so
 * separate subpaths come out joined.
 */
#include "app/controls/smooth_line.h"

namespace app {

std::optional<ui::BezierPath> closedPathCopy(const ui::BezierPath& path) {
    if (path.isEmpty()) return std::nullopt;
    ui::BezierPath out;
    bool closed = true;
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case ui::BezierPath::ElementType::MoveTo: out.moveTo(e.points[0]); break;
        case ui::BezierPath::ElementType::LineTo:
            out.lineTo(e.points[0]);
            closed = false;
            break;
        case ui::BezierPath::ElementType::CurveTo:
            // An element stores both control points before the end point, while curveTo takes the
            // end point first.
            out.curveTo(e.points[2], e.points[0], e.points[1]);
            closed = false;
            break;
        case ui::BezierPath::ElementType::Close:
            out.close();
            closed = true;
            break;
        }
    }
    if (!closed) out.close();
    return out;
}

std::vector<ui::Point> pathPoints(const ui::BezierPath& path) {
    std::vector<ui::Point> points;
    auto converted = closedPathCopy(path);
    if (!converted) return points;
    for (const auto& e : converted->elements()) {
        switch (e.type) {
        case ui::BezierPath::ElementType::MoveTo:
        case ui::BezierPath::ElementType::LineTo: points.push_back(e.points[0]); break;
        case ui::BezierPath::ElementType::CurveTo:
            points.insert(points.end(), {e.points[0], e.points[1], e.points[2]});
            break;
        case ui::BezierPath::ElementType::Close: break;
        }
    }
    return points;
}

ui::BezierPath smoothedPath(const ui::BezierPath& path, int granularity) {
    std::vector<ui::Point> P = pathPoints(path);
    if (P.size() < 4) return path;
    // Doubling both ends gives the first and last segments their outer neighbours. Four points
    // become six, so k runs from 1 to 3 and yields the three segments between them.
    P.insert(P.begin(), P.front());
    P.push_back(P.back());
    ui::BezierPath out;
    out.moveTo(P[0]);
    for (std::size_t k = 1; k + 2 < P.size(); ++k) {
        const ui::Point p0 = P[k - 1], p1 = P[k], p2 = P[k + 1], p3 = P[k + 2];
        for (int i = 1; i < granularity; ++i) {
            const float t = static_cast<float>(i) * (1.0f / static_cast<float>(granularity));
            const float tt = t * t;
            const float ttt = tt * t;
            auto spline = [&](double a, double b, double c, double d) {
                // Gives b at t = 0 and c at t = 1. For 0, 0, 10, 20 at t = 0.5 it is 0.5 * (5 + 5
                // - 1.25) = 4.375.
                return 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * tt + (3 * b - a - 3 * c + d) * ttt);
            };
            out.lineTo({spline(p0.x, p1.x, p2.x, p3.x), spline(p0.y, p1.y, p2.y, p3.y)});
        }
        // The segment ends on the exact point rather than on a computed one. With a granularity of
        // 1 or less the inner loop adds nothing and the points are joined by straight lines.
        out.lineTo(p2);
    }
    out.lineTo(P.back());
    return out;
}

}  // namespace app
