#pragma once

#include <vector>

#include "ui/geometry.h"

namespace ui {

// A path of move, line, cubic-curve and close elements, in the coordinates of whoever
// draws it (shape layers, drawing contexts).
class BezierPath {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, Close };
    struct Element {
        ElementType type;
        Point points[3];  // CurveTo: control1, control2, end; others: points[0]
        friend bool operator==(const Element& a, const Element& b) {
            return a.type == b.type && a.points[0] == b.points[0] && a.points[1] == b.points[1] &&
                   a.points[2] == b.points[2];
        }
    };

    BezierPath() = default;
    static BezierPath rect(const Rect& r);
    static BezierPath roundedRect(const Rect& r, double xRadius, double yRadius);
    static BezierPath oval(const Rect& r);
    // Arc around a centre, angles in radians, counter-clockwise in y-up coordinates
    // unless `clockwise`.
    static BezierPath arc(Point center, double radius, double startAngle, double endAngle, bool clockwise);

    BezierPath& moveTo(Point p);
    BezierPath& lineTo(Point p);
    BezierPath& curveTo(Point end, Point control1, Point control2);
    BezierPath& quadTo(Point end, Point control);
    BezierPath& addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    BezierPath& close();
    BezierPath& append(const BezierPath& other);

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    Rect bounds() const;  // of all points, control points included
    BezierPath transformed(const Transform& t) const;
    // Polylines of each subpath, curves flattened (used for strokeEnd and hit tests).
    std::vector<std::vector<Point>> flattened(double tolerance = 0.25) const;
    double length() const;

    friend bool operator==(const BezierPath&, const BezierPath&) = default;

private:
    std::vector<Element> elements_;
    Point current_;
    Point subpathStart_;
};

}  // namespace ui
