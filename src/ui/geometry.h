/*
 * Value types for 2-D layout: points, sizes, rectangles, insets and affine transforms, with their
 * arithmetic. Rectangle and transform operations return new values and leave their operands alone.
 * Nothing normalises a rectangle, so a negative size is kept and simply counts as empty.
 * Transforms multiply points as row vectors, which fixes both the order in concat() and the signs
 * in makeRotation().
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <ostream>

namespace ui {

// Points, y up unless a view says it is flipped.
struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
};

struct Size {
    double width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;
    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}
    friend bool operator==(const Rect&, const Rect&) = default;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // Half-open like the platform's point-in-rect test.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // The comparisons are strict, so rectangles that only share an edge do not intersect: (0, 0,
    // 10, 10) and (10, 0, 5, 5) fail on 10 < 10.
    bool intersects(const Rect& o) const {
        return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() &&
               o.minY() < maxY();
    }
    // Negative insets grow the rectangle. Insets beyond half the size give a negative one: a width
    // of 10 inset by 6 becomes -2.
    Rect insetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
    }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    Rect unionWith(const Rect& o) const {
        // An empty side is ignored, position included, so a default Rect can start a running union
        // without pulling the result towards (0, 0).
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
        return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
    }
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

// Rectangle edges with the platform's values (popover anchoring).
enum class RectEdge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };

// A 2-D affine transform; the z parts of layer transforms are not drawn.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    friend bool operator==(const Transform&, const Transform&) = default;
    static Transform identity() { return {}; }
    static Transform makeScale(double sx, double sy, double /*sz*/ = 1) { return {sx, 0, 0, sy, 0, 0}; }
    static Transform makeRotation(double radians) {
        double cs = std::cos(radians), sn = std::sin(radians);
        return {cs, sn, -sn, cs, 0, 0};
    }
    static Transform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    // The comparison is exact: a rotation by a full turn built with makeRotation() leaves a tiny
    // sine and does not count as identity.
    bool isIdentity() const { return *this == Transform{}; }
    // this, then o.
    Transform concat(const Transform& o) const {
        // The translation of this also passes through o: a move by (5, 0) followed by a scale of 2
        // gives tx = 5 * 2 + 0 = 10.
        return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d,
                tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
    }
    // A quarter turn from makeRotation() takes (1, 0) to (0, 1), which is counter-clockwise with y
    // up.
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    double rotation() const { return std::atan2(b, a); }
    // Length of the transformed x unit vector, so a mirror does not show here: makeScale(-2, 1)
    // gives 2, and rotation() reports pi.
    double scaleX() const { return std::hypot(a, b); }
};

inline std::ostream& operator<<(std::ostream& os, const Point& p) { return os << "(" << p.x << ", " << p.y << ")"; }
inline std::ostream& operator<<(std::ostream& os, const Size& s) { return os << "(" << s.width << " x " << s.height << ")"; }
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}

}  // namespace ui
