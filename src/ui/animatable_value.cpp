/*
 * Does the arithmetic on values that can be animated: blending two, adding an offset, and reading
 * or replacing one named part such as "origin.x". Each operation looks at which kind the variant
 * holds and falls back to a whole value when the kinds do not match or cannot be combined.
 * componentOf() and withComponent() share their part names, so a single part can be taken out,
 * animated and put back. Inputs are not modified; results are new values.
 */
#include "ui/animatable_value.h"

#include <cmath>
#include <sstream>

namespace ui {

namespace {

// Does not clamp t, so a value past 1 overshoots: lerp(10, 20, 1.5) is 25.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Takes the matrix apart, replaces the part named by c and builds it again. For a = 0, b = 2, c =
// -2, d = 0 the parts are scale 2 by 2 and a rotation of pi / 2; "scale" with v = 3 changes both
// scales and leaves the angle.
Transform componentTransform(const Transform& base, const std::string& c, double v) {
    // Keeps the other parts: scale and rotation are rebuilt about the translation.
    double sx = std::hypot(base.a, base.b), sy = std::hypot(base.c, base.d), rot = std::atan2(base.b, base.a);
    double tx = base.tx, ty = base.ty;
    if (c == "scale") sx = sy = v;
    else if (c == "scale.x") sx = v;
    else if (c == "scale.y") sy = v;
    else if (c == "rotation" || c == "rotation.z") rot = v;
    else if (c == "translation.x") tx = v;
    else if (c == "translation.y") ty = v;
    Transform t = Transform::makeScale(sx, sy).concat(Transform::makeRotation(rot));
    // Assigned after the product, so neither the scale nor the rotation alters the translation.
    t.tx = tx;
    t.ty = ty;
    return t;
}

}  // namespace

// Blends number by number where the kind allows it. Otherwise the result is a step: `from` holds
// while t is below 1 and `to` takes over at 1. A double and a Point at t = 0.9 therefore still
// give the double.
AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double t) {
    if (from.index() != to.index()) return t < 1 ? from : to;
    return std::visit(
        [&](const auto& a) -> AnimatableValue {
            using T = std::decay_t<decltype(a)>;
            // Cannot throw, since the kinds were found equal above.
            const T& b = std::get<T>(to);
            if constexpr (std::is_same_v<T, double>) {
                return lerp(a, b, t);
            } else if constexpr (std::is_same_v<T, Point>) {
                return Point{lerp(a.x, b.x, t), lerp(a.y, b.y, t)};
            } else if constexpr (std::is_same_v<T, Size>) {
                return Size{lerp(a.width, b.width, t), lerp(a.height, b.height, t)};
            } else if constexpr (std::is_same_v<T, Rect>) {
                return Rect{lerp(a.origin.x, b.origin.x, t), lerp(a.origin.y, b.origin.y, t),
                            lerp(a.size.width, b.size.width, t), lerp(a.size.height, b.size.height, t)};
            } else if constexpr (std::is_same_v<T, Color>) {
                return Color{lerp(a.red, b.red, t), lerp(a.green, b.green, t), lerp(a.blue, b.blue, t),
                             lerp(a.alpha, b.alpha, t)};
            } else if constexpr (std::is_same_v<T, Transform>) {
                // Each matrix entry is blended on its own, without splitting off an angle. Halfway
                // from no rotation to a quarter turn, a goes from 1 to 0 and is 0.5.
                return Transform{lerp(a.a, b.a, t), lerp(a.b, b.b, t), lerp(a.c, b.c, t),
                                 lerp(a.d, b.d, t), lerp(a.tx, b.tx, t), lerp(a.ty, b.ty, t)};
            } else if constexpr (std::is_same_v<T, BezierPath>) {
                const auto& ea = a.elements();
                const auto& eb = b.elements();
                // Paths blend only when they have the same elements in the same order; with
                // different counts there is no pairing, so the whole path steps at t = 1.
                if (ea.size() != eb.size()) return t < 1 ? a : b;
                BezierPath out;
                for (std::size_t i = 0; i < ea.size(); ++i) {
                    // One differing element drops what was built so far, so a half-blended path is
                    // never returned.
                    if (ea[i].type != eb[i].type) return t < 1 ? a : b;
                    Point p[3];
                    // Blends all three points whatever the element type; the switch below uses
                    // just those the type needs.
                    for (int k = 0; k < 3; ++k)
                        p[k] = {lerp(ea[i].points[k].x, eb[i].points[k].x, t),
                                lerp(ea[i].points[k].y, eb[i].points[k].y, t)};
                    switch (ea[i].type) {
                    case BezierPath::ElementType::MoveTo: out.moveTo(p[0]); break;
                    case BezierPath::ElementType::LineTo: out.lineTo(p[0]); break;
                    // The element stores its end point last, while curveTo() takes it first, hence
                    // the order 2, 0, 1.
                    case BezierPath::ElementType::CurveTo: out.curveTo(p[2], p[0], p[1]); break;
                    case BezierPath::ElementType::Close: out.close(); break;
                    }
                }
                return out;
            } else {
                // Kinds with no branch above, such as bool and std::string, have nothing in
                // between and step at t = 1.
                return t < 1 ? AnimatableValue(a) : AnimatableValue(b);
            }
        },
        from);
}

// Adds `by` to a when both are the same kind of number, point, size or rectangle. In other cases
// the result is `by` alone, so it replaces a instead of offsetting it.
AnimatableValue addValues(const AnimatableValue& a, const AnimatableValue& by) {
    if (a.index() != by.index()) return by;
    if (auto x = std::get_if<double>(&a)) return *x + std::get<double>(by);
    if (auto p = std::get_if<Point>(&a)) return *p + std::get<Point>(by);
    if (auto s = std::get_if<Size>(&a)) {
        auto o = std::get<Size>(by);
        return Size{s->width + o.width, s->height + o.height};
    }
    if (auto r = std::get_if<Rect>(&a)) {
        auto o = std::get<Rect>(by);
        // Origin and size add separately: (10, 10, 100, 50) plus (5, 0, 20, 0) gives (15, 10, 120,
        // 50).
        return Rect{r->origin + o.origin, Size{r->size.width + o.size.width, r->size.height + o.size.height}};
    }
    return by;
}

// The result's kind depends on the part: "origin" of a Rect is a Point, while "origin.x" is a
// double. A name the kind does not have gives a default-constructed value.
AnimatableValue componentOf(const AnimatableValue& v, const std::string& c) {
    if (auto p = std::get_if<Point>(&v)) {
        if (c == "x") return p->x;
        if (c == "y") return p->y;
    } else if (auto s = std::get_if<Size>(&v)) {
        if (c == "width") return s->width;
        if (c == "height") return s->height;
    } else if (auto r = std::get_if<Rect>(&v)) {
        if (c == "origin") return r->origin;
        if (c == "size") return r->size;
        if (c == "origin.x") return r->origin.x;
        if (c == "origin.y") return r->origin.y;
        if (c == "size.width") return r->size.width;
        if (c == "size.height") return r->size.height;
    } else if (auto t = std::get_if<Transform>(&v)) {
        // One number has to stand for both axes here, so "scale" reads the x scale; writing
        // "scale" through withComponent() sets both.
        if (c == "scale" || c == "scale.x") return std::hypot(t->a, t->b);
        if (c == "scale.y") return std::hypot(t->c, t->d);
        // In radians between -pi and pi, so a rotation of 270 degrees reads back as -pi / 2.
        if (c == "rotation" || c == "rotation.z") return std::atan2(t->b, t->a);
        if (c == "translation.x") return t->tx;
        if (c == "translation.y") return t->ty;
    }
    return {};
}

// Works on a copy. For a Point, Size or Rect, an unknown name or a part of the wrong kind leaves
// that copy equal to v.
AnimatableValue withComponent(const AnimatableValue& v, const std::string& c, const AnimatableValue& part) {
    if (auto p = std::get_if<Point>(&v)) {
        Point out = *p;
        // The present value is the fallback, so a part that is not a number changes nothing.
        if (c == "x") out.x = asDouble(part, out.x);
        if (c == "y") out.y = asDouble(part, out.y);
        return out;
    }
    if (auto s = std::get_if<Size>(&v)) {
        Size out = *s;
        if (c == "width") out.width = asDouble(part, out.width);
        if (c == "height") out.height = asDouble(part, out.height);
        return out;
    }
    if (auto r = std::get_if<Rect>(&v)) {
        Rect out = *r;
        // The kind is tested first because std::get would throw on a mismatch.
        if (c == "origin" && std::holds_alternative<Point>(part)) out.origin = std::get<Point>(part);
        if (c == "size" && std::holds_alternative<Size>(part)) out.size = std::get<Size>(part);
        if (c == "origin.x") out.origin.x = asDouble(part, out.origin.x);
        if (c == "origin.y") out.origin.y = asDouble(part, out.origin.y);
        if (c == "size.width") out.size.width = asDouble(part, out.size.width);
        if (c == "size.height") out.size.height = asDouble(part, out.size.height);
        return out;
    }
    if (auto t = std::get_if<Transform>(&v)) return componentTransform(*t, c, asDouble(part));
    // Kinds without named parts come back whole.
    return v;
}

// A bool counts as 1 or 0; other kinds that are not numbers give the fallback.
double asDouble(const AnimatableValue& v, double fallback) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    return fallback;
}

std::string describe(const AnimatableValue& v) {
    std::ostringstream s;
    // The last branch takes every kind not named before it and prints its size(), so a new kind
    // needs a branch of its own ahead of it. Paths are shown by their element count, not their
    // points.
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) s << "nil";
            else if constexpr (std::is_same_v<T, bool>) s << (x ? "true" : "false");
            else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, Point> || std::is_same_v<T, Size> ||
                               std::is_same_v<T, Rect> || std::is_same_v<T, Color> || std::is_same_v<T, std::string>)
                s << x;
            else if constexpr (std::is_same_v<T, Transform>)
                s << "[" << x.a << " " << x.b << " " << x.c << " " << x.d << " " << x.tx << " " << x.ty << "]";
            else if constexpr (std::is_same_v<T, ImageRef>) s << "image(" << (x ? x->name() : "") << ")";
            else if constexpr (std::is_same_v<T, BezierPath>) s << "path(" << x.elements().size() << ")";
            else s << "colors(" << x.size() << ")";
        },
        v);
    return s.str();
}

}  // namespace ui
