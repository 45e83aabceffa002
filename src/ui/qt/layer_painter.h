#pragma once

#include <QImage>
#include <QPainter>

#include "ui/layer.h"
#include "ui/window.h"

namespace ui::qt {

// Paints a layer tree with its presentation values at `time`. The painter's current
// coordinates are the superlayer's, y up.
void paintLayer(QPainter& painter, const Layer& layer, double time);
// Renders a window's content (after layout and display) into an image at `scale`
// pixels per point.
QImage renderWindow(Window& window, double scale = 1);
// An image in pixels for a model image at a size in points (SVG rendered by Qt SVG).
QImage toQImage(const Image& image, QSizeF pointSize, double scale);

}  // namespace ui::qt
