/*
 * Draws a tree of model layers with QPainter as it stands at one moment. renderWindow sets up an
 * image whose y axis points up, paintLayer places a layer by its position, transform and anchor,
 * and paintContents draws that layer and calls paintLayer again for its sublayers. The same time
 * value is handed down the whole way, so animated values in one picture agree. The helpers read
 * the sign of the painter's determinant to learn which way y points, so every flip has to go
 * through the painter's transform. Converted images are kept in static maps that outlive a single
 * paint.
 */
#include "ui/qt/layer_painter.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QPainterPath>
#include <QSvgRenderer>
#include <cmath>
#include <map>

#include "foundation/run_loop.h"
#include "ui/qt/styled_text.h"
#include "ui/emitter_layer.h"
#include "ui/shape_layer.h"

namespace ui::qt {

namespace {

QColor qc(const Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

// The result has Qt's default odd-even fill rule. A caller that needs winding sets it afterwards,
// as the shape layer branch does.
QPainterPath qpath(const BezierPath& p) {
    QPainterPath out;
    for (const auto& e : p.elements()) {
        switch (e.type) {
        case BezierPath::ElementType::MoveTo: out.moveTo(e.points[0].x, e.points[0].y); break;
        case BezierPath::ElementType::LineTo: out.lineTo(e.points[0].x, e.points[0].y); break;
        case BezierPath::ElementType::CurveTo:
            out.cubicTo(e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
            break;
        case BezierPath::ElementType::Close: out.closeSubpath(); break;
        }
    }
    return out;
}

// Part of a path between two fractions of its length (strokeStart, strokeEnd).
QPainterPath partialPath(const BezierPath& p, double from, double to) {
    QPainterPath out;
    // The fractions become distances along all subpaths together. With lengths 4 and 6 and
    // fractions 0.25 to 0.75, a is 2.5 and b is 7.5: the first segment is kept from t 0.625 to 1,
    // the second from 0 to about 0.58.
    double total = p.length();
    if (total <= 0 || to <= from) return out;
    double a = from * total, b = to * total, run = 0;
    for (const auto& poly : p.flattened()) {
        // Reset for each subpath, so the first kept piece begins with moveTo and no line bridges
        // the gap between subpaths.
        bool started = false;
        for (std::size_t i = 1; i < poly.size(); ++i) {
            double seg = std::hypot(poly[i].x - poly[i - 1].x, poly[i].y - poly[i - 1].y);
            double s0 = run, s1 = run + seg;
            // Advanced before the skip below, because segments outside the range still count
            // towards the distance.
            run = s1;
            // Dropping zero-length segments here also keeps the divisions by seg below from
            // dividing by zero.
            if (s1 < a || s0 > b || seg <= 0) continue;
            double t0 = std::max(0.0, (a - s0) / seg), t1 = std::min(1.0, (b - s0) / seg);
            QPointF p0(poly[i - 1].x + (poly[i].x - poly[i - 1].x) * t0, poly[i - 1].y + (poly[i].y - poly[i - 1].y) * t0);
            QPointF p1(poly[i - 1].x + (poly[i].x - poly[i - 1].x) * t1, poly[i - 1].y + (poly[i].y - poly[i - 1].y) * t1);
            if (!started) {
                out.moveTo(p0);
                started = true;
            }
            out.lineTo(p1);
        }
    }
    return out;
}

// The stored type has to be exactly T, otherwise the fallback is returned. Plain numbers are read
// with asDouble instead.
template <typename T>
T pv(const Layer& l, const char* key, double time, T fallback) {
    auto v = l.presentationValue(key, time);
    if (auto p = std::get_if<T>(&v)) return *p;
    return fallback;
}

// No value means the layer has no such colour, and callers then leave out the whole drawing step.
std::optional<Color> pcolor(const Layer& l, const char* key, double time) {
    auto v = l.presentationValue(key, time);
    if (auto c = std::get_if<Color>(&v)) return *c;
    return std::nullopt;
}

// Draws `img` into `rect` upright, whatever the current y direction.
void drawUpright(QPainter& p, const QRectF& rect, const QImage& img) {
    p.save();
    if (p.worldTransform().determinant() < 0) {  // y up: flip locally
        // Maps y to top + bottom - y, which turns the rectangle onto itself. With top 10 and
        // bottom 30, y 10 goes to 30 and y 30 to 10, so the picture keeps its place and only its
        // direction changes.
        p.translate(0, rect.top() + rect.bottom());
        p.scale(1, -1);
    }
    p.drawImage(rect, img);
    p.restore();
}

void drawText(QPainter& p, const QRectF& rect, const std::string& text, const Font& font, const Color& color,
              TextAlignment align, bool wrap) {
    p.save();
    if (p.worldTransform().determinant() < 0) {
        p.translate(0, rect.top() + rect.bottom());
        p.scale(1, -1);
    }
    // Set before the width check below, since fontMetrics measures with the painter's current
    // font.
    p.setFont(toQFont(font));
    p.setPen(qc(color));
    // Text is centred vertically in its box, wrapped or not. Alignments other than Center and
    // Right fall through to the left.
    int flags = Qt::AlignVCenter | (wrap ? Qt::TextWordWrap : 0);
    flags |= align == TextAlignment::Center ? Qt::AlignHCenter : align == TextAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
    QString s = QString::fromStdString(text);
    // A line too long for its box ends in an ellipsis instead of a cut glyph.
    if (!wrap && p.fontMetrics().horizontalAdvance(s) > rect.width() + 0.5)
        s = p.fontMetrics().elidedText(s, Qt::ElideRight, int(std::floor(rect.width())));
    p.drawText(rect, flags, s);
    p.restore();
}

// Styled text laid out from the top-left of `rect` as the model sees it (y down there).
void drawStyled(QPainter& p, const QRectF& rect, const AttributedString& text, bool wraps) {
    p.save();
    if (p.worldTransform().determinant() < 0) {
        p.translate(0, rect.top() + rect.bottom());
        p.scale(1, -1);
    }
    drawStyledText(p, rect, text, wraps);
    p.restore();
}

// Save and Restore commands have to balance within a list. They share the painter's stack with
// paintContents, so a stray Restore would undo the layer's own clip and offset.
void replay(QPainter& p, const DisplayList& list) {
    for (const auto& c : list) {
        switch (c.kind) {
        case DrawCommand::Kind::Save: p.save(); break;
        case DrawCommand::Kind::Restore: p.restore(); break;
        // Intersecting lets a clip only narrow what is already clipped, so a list cannot draw
        // outside a layer that masks to its bounds.
        case DrawCommand::Kind::Clip: p.setClipPath(qpath(c.path), Qt::IntersectClip); break;
        case DrawCommand::Kind::FillPath: p.fillPath(qpath(c.path), qc(c.color)); break;
        case DrawCommand::Kind::StrokePath:
            p.strokePath(qpath(c.path), c.roundCap ? QPen(qc(c.color), c.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                                                   : QPen(qc(c.color), c.lineWidth));
            break;
        case DrawCommand::Kind::FillPattern:
            if (c.image) {
                // Tiles in points, rendered at the device scale so patterns stay sharp at 2x.
                const double scale = std::max(1.0, std::abs(p.worldTransform().m11()));
                QImage tile = toQImage(*c.image, {c.image->size().width, c.image->size().height}, scale);
                // The tile shares its data with the cached image. Changing the ratio detaches a
                // copy, so the cache entry keeps ratio 1 for other users.
                tile.setDevicePixelRatio(scale);
                p.fillPath(qpath(c.path), QBrush(tile));
            }
            break;
        case DrawCommand::Kind::DrawImage:
            if (c.image) {
                p.save();
                // Multiplied into the opacity inherited from the layers above, which a plain set
                // would discard.
                p.setOpacity(p.opacity() * c.alpha);
                QRectF r(c.rect.minX(), c.rect.minY(), c.rect.width(), c.rect.height());
                drawUpright(p, r, toQImage(*c.image, r.size(), 2));
                p.restore();
            }
            break;
        case DrawCommand::Kind::DrawText:
            drawText(p, QRectF(c.rect.minX(), c.rect.minY(), c.rect.width(), c.rect.height()), c.text, c.font,
                     c.color, c.alignment, false);
            break;
        case DrawCommand::Kind::DrawStyledText:
            if (c.styledText)
                drawStyled(p, QRectF(c.rect.minX(), c.rect.minY(), c.rect.width(), c.rect.height()), *c.styledText, c.wraps);
            break;
        }
    }
}

void paintContents(QPainter& p, const Layer& l, double time, bool withMask);

// A particle's image in its colour (the colour multiplies the image, alpha kept).
QImage tintedParticle(const Image& image, QSizeF size, const Color& color) {
    static std::map<std::tuple<const Image*, int, int, int>, QImage> cache;
    // Colours a 64th apart look the same and share one tinted copy.
    auto level = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 63)); };
    // Three levels from 0 to 63 packed at six bits each. Red 1, green 0.5 and blue 0 give 63, 32
    // and 0, so the number is 260096.
    const int rgb = (level(color.red) << 12) | (level(color.green) << 6) | level(color.blue);
    const int w = std::max(1, int(std::lround(size.width() * 2))), h = std::max(1, int(std::lround(size.height() * 2)));
    auto key = std::make_tuple(&image, w, rgb, h);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QImage src = toQImage(image, size, 2);
    QImage out = src.copy();
    {
        QPainter tp(&out);
        tp.setCompositionMode(QPainter::CompositionMode_Multiply);
        // Filled with the rounded levels, not the exact colour, so the cached picture doesn't
        // depend on which particle asked first.
        tp.fillRect(out.rect(), QColor::fromRgbF(level(color.red) / 63.0, level(color.green) / 63.0, level(color.blue) / 63.0));
        // The opaque fill has also covered the transparent pixels. Keeping only what lies under
        // the source's alpha brings the particle's outline back, which is why src has to stay
        // untinted.
        tp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tp.drawImage(0, 0, src);
    }
    // Checked before inserting, so the map holds at most 513 pictures. Emptying it costs only
    // redrawing those still in use.
    if (cache.size() > 512) cache.clear();
    cache[key] = out;
    return out;
}

void paintParticles(QPainter& p, const EmitterLayer& e, double time) {
    const auto& cells = e.emitterCells();
    for (const Particle& particle : e.particles(time)) {
        // A particle refers to its cell by index, and one that points past the current list is
        // skipped.
        if (particle.cell >= cells.size()) continue;
        const EmitterCell& cell = cells[particle.cell];
        const double alpha = particle.alphaAt(time, cell), scale = particle.scaleAt(time, cell);
        if (alpha <= 0 || scale <= 0) continue;
        const Point at = particle.positionAt(time, cell);
        p.save();
        p.setOpacity(p.opacity() * alpha);
        if (cell.contents) {
            const Size s = cell.contents->size();
            const QSizeF size(s.width * scale, s.height * scale);
            const QRectF rect(at.x - size.width() / 2, at.y - size.height() / 2, size.width(), size.height());
            // Tinted at the image's own size and stretched by the draw call, so a particle that
            // grows or shrinks keeps using one cached picture.
            drawUpright(p, rect, tintedParticle(*cell.contents, QSizeF(s.width, s.height), particle.color));
        } else {
            // A cell without an image becomes a round glow, 4 points in radius at scale 1 and 6 at
            // scale 1.5.
            const double r = 4 * scale;
            QRadialGradient glow(QPointF(at.x, at.y), r);
            glow.setColorAt(0, qc(particle.color));
            // The rim keeps the particle's colour at alpha 0, so only the alpha fades towards the
            // edge.
            QColor edge = qc(particle.color);
            edge.setAlphaF(0);
            glow.setColorAt(1, edge);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(QPointF(at.x, at.y), r, r);
        }
        p.restore();
    }
}

void paintShadow(QPainter& p, const Layer& l, double time, const QPainterPath& shape) {
    double opacity = asDouble(l.presentationValue("shadowOpacity", time));
    auto color = pcolor(l, "shadowColor", time);
    if (opacity <= 0 || !color || color->alpha <= 0 || shape.isEmpty()) return;
    // The default offset moves the shadow down where y points up.
    Size off = pv<Size>(l, "shadowOffset", time, Size{0, -3});
    double radius = asDouble(l.presentationValue("shadowRadius", time), 3);
    p.save();
    p.translate(off.width, off.height);
    // Radius 3 gives three strokes of widths 6, 4 and 2, reaching 3, 2 and 1 points outside the
    // shape, each with a third of the opacity. They pile up near the edge and thin out away from
    // it. A radius of 0 still gets one stroke.
    const int steps = std::max(1, static_cast<int>(std::ceil(radius)));
    QColor c = qc(*color);
    for (int i = steps; i >= 1; --i) {  // a soft edge from widening strokes
        QColor ci = c;
        ci.setAlphaF(c.alphaF() * opacity / steps);
        p.strokePath(shape, QPen(ci, 2.0 * i, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    QColor core = c;
    core.setAlphaF(c.alphaF() * opacity);
    p.fillPath(shape, core);
    p.restore();
}

// Works in a box from 0,0 to w,h; the bounds origin shifts only the display list and sublayers.
// Passing withMask as false draws the layer without its mask, which the masked branch needs so
// that its call to itself ends.
void paintContents(QPainter& p, const Layer& l, double time, bool withMask) {
    Rect b = pv<Rect>(l, "bounds", time, Rect{});
    const double w = b.width(), h = b.height();
    if (withMask && l.mask()) {
        const double scale = std::max(1.0, p.worldTransform().m11() < 0 ? -p.worldTransform().m11() : p.worldTransform().m11());
        // At least one pixel each way, since a zero-sized image can't be painted on. The image is
        // just the layer's box, so parts reaching beyond it, such as a shadow, are cut off.
        QImage content(std::max(1, int(std::ceil(w * scale))), std::max(1, int(std::ceil(h * scale))), QImage::Format_ARGB32_Premultiplied);
        content.fill(Qt::transparent);
        QImage mask = content;
        {
            QPainter cp(&content);
            cp.setRenderHint(QPainter::Antialiasing);
            cp.scale(scale, scale);
            // Sets up y pointing up inside the image, so text and pictures are turned the same way
            // as in a window.
            cp.translate(0, h);
            cp.scale(1, -1);
            paintContents(cp, l, time, false);
        }
        {
            QPainter mp(&mask);
            mp.setRenderHint(QPainter::Antialiasing);
            mp.scale(scale, scale);
            mp.translate(0, h);
            mp.scale(1, -1);
            paintLayer(mp, *l.mask(), time);
        }
        {
            QPainter cp(&content);
            // Only the mask's alpha matters, its colours are ignored. This painter has no
            // transform, so the two equally sized images meet pixel for pixel.
            cp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            cp.drawImage(0, 0, mask);
        }
        drawUpright(p, QRectF(0, 0, w, h), content);
        return;
    }
    const QRectF rect(0, 0, w, h);
    const double radius = asDouble(l.presentationValue("cornerRadius", time));
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    auto bg = pcolor(l, "backgroundColor", time);
    // Without a background the path is empty and paintShadow returns at once. It comes first so
    // that the background covers the shadow's core.
    paintShadow(p, l, time, bg ? shape : QPainterPath());
    if (bg) p.fillPath(shape, qc(*bg));

    if (auto* g = dynamic_cast<const GradientLayer*>(&l)) {
        auto colors = pv<std::vector<Color>>(l, "colors", time, {});
        if (!colors.empty()) {
            Point s = pv<Point>(l, "startPoint", time, Point{0.5, 0}), e = pv<Point>(l, "endPoint", time, Point{0.5, 1});
            // Start and end are fractions of the box. With the defaults, a layer 200 by 100 gets a
            // gradient from (100, 0) to (100, 100).
            QLinearGradient grad(s.x * w, s.y * h, e.x * w, e.y * h);
            const auto& loc = g->locations();
            for (std::size_t i = 0; i < colors.size(); ++i) {
                // Locations count only if there is one per colour; otherwise colours are spread
                // evenly, three of them at 0, 0.5 and 1. A single colour is handled apart to avoid
                // dividing by zero.
                double at = loc.size() == colors.size() ? loc[i] : (colors.size() == 1 ? 0 : double(i) / (colors.size() - 1));
                grad.setColorAt(std::clamp(at, 0.0, 1.0), qc(colors[i]));
            }
            p.fillPath(shape, grad);
        }
    }
    auto contents = l.presentationValue("contents", time);
    if (auto img = std::get_if<ImageRef>(&contents); img && *img) drawUpright(p, rect, toQImage(**img, rect.size(), 2));

    if (auto* s = dynamic_cast<const ShapeLayer*>(&l)) {
        BezierPath path = pv<BezierPath>(l, "path", time, BezierPath{});
        QPainterPath qp = qpath(path);
        qp.setFillRule(s->evenOddFill() ? Qt::OddEvenFill : Qt::WindingFill);
        if (auto fill = pcolor(l, "fillColor", time)) p.fillPath(qp, qc(*fill));
        if (auto stroke = pcolor(l, "strokeColor", time)) {
            double lw = asDouble(l.presentationValue("lineWidth", time), 1);
            double s0 = asDouble(l.presentationValue("strokeStart", time), 0), s1 = asDouble(l.presentationValue("strokeEnd", time), 1);
            QPen pen(qc(*stroke), lw);
            pen.setCapStyle(s->lineCap() == LineCap::Round ? Qt::RoundCap : s->lineCap() == LineCap::Square ? Qt::SquareCap : Qt::FlatCap);
            // An untrimmed stroke keeps the real curves and closed corners. A trimmed one is built
            // from the flattened lines.
            p.strokePath(s0 <= 0 && s1 >= 1 ? qp : partialPath(path, s0, s1), pen);
        }
    }
    if (auto* t = dynamic_cast<const TextLayer*>(&l)) {
        auto fg = pcolor(l, "foregroundColor", time);
        Font f = t->font();
        // The animated size has to be in the font before the text is measured below.
        f.pointSize = asDouble(l.presentationValue("fontSize", time), 36);
        // Text layers draw from their top edge.
        Size ts = f.sizeOfString(t->string());
        // With y up the top edge is at h, so text 20 high in a layer 50 high takes y 30 to 50.
        QRectF tr = p.worldTransform().determinant() < 0 ? QRectF(0, h - ts.height, w, ts.height) : QRectF(0, 0, w, ts.height);
        if (t->isWrapped()) tr = rect;
        if (auto styled = t->attributedString()) {
            AttributedString r = styled->resolved(f, fg.value_or(Color::whiteColor()));
            // An alignment set in the text itself wins over the layer's.
            if (r.paragraphStyle.alignment == TextAlignment::Natural) r.paragraphStyle.alignment = t->alignmentMode();
            // From the layer's top edge, whatever the height of the styled lines.
            QRectF box(0, 0, w, h);
            drawStyled(p, box, r, t->isWrapped());
        } else {
            drawText(p, tr, t->string(), f, fg.value_or(Color::whiteColor()), t->alignmentMode(), t->isWrapped());
        }
    }

    // Drawn before the clip below is set, so the layer's own masksToBounds does not cut its
    // particles, and sublayers cover them.
    if (auto* e = dynamic_cast<const EmitterLayer*>(&l)) paintParticles(p, *e, time);

    p.save();
    if (pv<bool>(l, "masksToBounds", time, false)) p.setClipPath(shape, Qt::IntersectClip);
    // Flipping comes after the clip, whose shape is in unflipped box coordinates. It also changes
    // the determinant's sign, which tells the upright helpers inside to adapt.
    if (pv<bool>(l, "geometryFlipped", time, false)) {
        p.translate(0, h);
        p.scale(1, -1);
    }
    // Scrolls the content: with a bounds origin of y 40, whatever sits at 40 appears at the box's
    // edge.
    p.translate(-b.origin.x, -b.origin.y);
    replay(p, l.drawing());
    for (const auto& sub : l.sublayers()) paintLayer(p, *sub, time);
    p.restore();

    double bw = asDouble(l.presentationValue("borderWidth", time));
    auto bc = pcolor(l, "borderColor", time);
    if (bw > 0 && bc) {
        QPainterPath border;
        // Moved in by half the width so the stroke stays inside the box. Width 2 and radius 8 give
        // an inset of 1 and radius 7, and the outer edge still follows radius 8.
        border.addRoundedRect(rect.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), std::max(0.0, radius - bw / 2), std::max(0.0, radius - bw / 2));
        p.strokePath(border, QPen(qc(*bc), bw));
    }
}

}  // namespace

// Stretches the image to the given size in points times scale, without keeping its proportions.
QImage toQImage(const Image& image, QSizeF size, double scale) {
    static std::map<std::tuple<const Image*, int, int>, QImage> cache;
    const int w = std::max(1, int(std::lround(size.width() * scale))), h = std::max(1, int(std::lround(size.height() * scale)));
    auto key = std::make_tuple(&image, w, h);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (image.kind() == Image::Kind::Svg) {
        // Drawn straight at the final pixel size, so vector images stay sharp where the other
        // kinds are resampled.
        QSvgRenderer r(QByteArray::fromStdString(image.data()));
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        r.render(&p, QRectF(0, 0, w, h));
    } else if (image.kind() == Image::Kind::Raster) {
        QImage src;
        // Data that cannot be decoded leaves src null, and the result is then a null image.
        src.loadFromData(QByteArray::fromStdString(image.data()));
        out = src.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else {
        // This QImage only borrows the model's buffer, whose rows must be packed at four bytes a
        // pixel. Converting to another format gives the result its own memory, so the cached copy
        // does not depend on that buffer.
        QImage src(image.pixels().data(), image.pixelWidth(), image.pixelHeight(), QImage::Format_RGBA8888);
        out = src.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (cache.size() > 256) cache.clear();
    cache[key] = out;
    return out;
}

void paintLayer(QPainter& p, const Layer& l, double time) {
    // Returning here leaves out the sublayers too, as does an opacity of 0 below.
    if (pv<bool>(l, "hidden", time, false)) return;
    double opacity = asDouble(l.presentationValue("opacity", time), 1);
    if (opacity <= 0) return;
    Rect b = pv<Rect>(l, "bounds", time, Rect{});
    Point pos = pv<Point>(l, "position", time, Point{});
    Point anchor = pv<Point>(l, "anchorPoint", time, Point{0.5, 0.5});
    Transform t = pv<Transform>(l, "transform", time, Transform{});
    p.save();
    // Opacities multiply down the tree: a layer at 0.5 inside another at 0.5 draws at 0.25.
    p.setOpacity(p.opacity() * opacity);
    p.translate(pos.x, pos.y);
    p.setTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
    // The last step applies first to a point, so the anchor lands on the position and the
    // transform turns about it. Bounds of 100 by 40, a centred anchor and position (200, 100) put
    // the corner (0, 0) at (150, 80) when there is no transform.
    p.translate(-anchor.x * b.width(), -anchor.y * b.height());
    paintContents(p, l, time, true);
    p.restore();
}

QImage renderWindow(Window& window, double scale) {
    window.displayIfNeeded();
    Rect f = window.frame();
    // Rounded up so a fractional edge keeps its pixels: a width of 100.3 at scale 2 becomes 201.
    QImage img(std::max(1, int(std::ceil(f.width() * scale))), std::max(1, int(std::ceil(f.height() * scale))),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(window.opaque ? qc(window.backgroundColor) : QColor(Qt::transparent));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(scale, scale);
    // Together with the scale calls this puts y 0 on the bottom edge: in a window 300 high at
    // scale 2, y 0 maps to 600 and y 300 to 0.
    p.translate(0, f.height());
    p.scale(1, -1);  // the model's y-up window coordinates
    // Read once so the frame and the content show the same instant.
    double now = foundation::RunLoop::main().now();
    // The frame view is optional and lies beneath the content.
    if (window.frameView()) paintLayer(p, window.frameView()->layer(), now);
    paintLayer(p, window.contentView().layer(), now);
    return img;
}

}  // namespace ui::qt
