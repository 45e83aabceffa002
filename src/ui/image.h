#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/geometry.h"

namespace ui {

// An image in points. The model only knows its size and where its pixels come from;
// the backend decodes and draws it (SVG through Qt SVG, PNG through Qt).
class Image {
public:
    enum class Kind { Svg, Raster, Pixels };

    // Looks the name up in the resources (name.svg, then name.png); null when missing.
    static std::shared_ptr<const Image> named(const std::string& name);
    static std::shared_ptr<const Image> fromFile(const std::filesystem::path& path);
    static std::shared_ptr<const Image> fromSvgData(std::string svg, std::string name = {});
    // Premultiplied-free RGBA8 pixels, row-major, at `scale` pixels per point.
    static std::shared_ptr<const Image> fromPixels(int widthPx, int heightPx, std::vector<std::uint8_t> rgba,
                                                   double scale = 1);

    const std::string& name() const { return name_; }
    Size size() const { return size_; }
    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& data() const { return data_; }  // SVG text or encoded file bytes
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    // A copy drawn at another size (the platform's `size` setter).
    std::shared_ptr<const Image> resized(Size size) const;
    // Template images are drawn as a mask in the current tint (status-bar icons).
    bool isTemplate() const { return template_; }
    std::shared_ptr<const Image> asTemplate(bool on = true) const;

private:
    std::string name_;
    Size size_;
    Kind kind_ = Kind::Svg;
    std::filesystem::path path_;
    std::string data_;
    std::vector<std::uint8_t> pixels_;
    int pixelWidth_ = 0, pixelHeight_ = 0;
    bool template_ = false;
};

using ImageRef = std::shared_ptr<const Image>;

// Width and height of an SVG document from its width/height attributes or viewBox.
Size svgIntrinsicSize(const std::string& svg);

}  // namespace ui
