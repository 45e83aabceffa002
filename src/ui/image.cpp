/*
 * Builds images from files, SVG text or raw pixels and finds their size in points without decoding
 * the picture. SVG sizes come from the opening tag, PNG sizes from fixed header offsets, and pixel
 * sizes from the dimensions divided by the scale. The factories hand out pointers to const, so a
 * new size or template flag is set on a copy.
 */
#include "ui/image.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "foundation/logging.h"
#include "ui/resources.h"

namespace ui {

namespace {

std::string readAll(const std::filesystem::path& p, bool& ok) {
    std::ifstream in(p, std::ios::binary);
    // Taken right after opening, so an empty file counts as read; fromFile() then refuses it for
    // having no size.
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// std::stod throws on text without a number, such as a lone ".", and on values out of range; both
// become 0.
double number(const std::string& text) {
    try {
        return std::stod(text);
    } catch (...) {
        return 0;
    }
}

// PNG header: width and height are the first two fields of IHDR.
Size pngSize(const std::string& bytes) {
    // The 8-byte signature, a 4-byte length and a 4-byte type come before the width at 16 and the
    // height at 20, hence at least 24 bytes.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {};
    // Fields are big-endian: 00 00 01 2C reads as 300. The casts keep bytes above 7F from turning
    // negative.
    auto be = [&](std::size_t o) {
        return (static_cast<unsigned char>(bytes[o]) << 24) | (static_cast<unsigned char>(bytes[o + 1]) << 16) |
               (static_cast<unsigned char>(bytes[o + 2]) << 8) | static_cast<unsigned char>(bytes[o + 3]);
    };
    return {static_cast<double>(be(16)), static_cast<double>(be(20))};
}

}  // namespace

Size svgIntrinsicSize(const std::string& svg) {
    std::smatch m;
    static const std::regex svgTag(R"(<svg[^>]*>)");
    if (!std::regex_search(svg, m, svgTag)) return {};
    // The matches below point into this string, so it has to be a named one that outlives them.
    const std::string tag = m.str();
    static const std::regex w(R"(\bwidth\s*=\s*["']([0-9.]+))"), h(R"(\bheight\s*=\s*["']([0-9.]+))"),
        vb(R"(viewBox\s*=\s*["']\s*[-0-9.]+[\s,]+[-0-9.]+[\s,]+([0-9.]+)[\s,]+([0-9.]+))");
    Size size;
    std::smatch mw, mh, mv;
    // Both attributes are needed; with only one, the viewBox decides, where "0 0 24 16" gives 24
    // by 16.
    if (std::regex_search(tag, mw, w) && std::regex_search(tag, mh, h)) {
        size = {number(mw[1]), number(mh[1])};
    } else if (std::regex_search(tag, mv, vb)) {
        size = {number(mv[1]), number(mv[2])};
    }
    return size;
}

std::shared_ptr<const Image> Image::named(const std::string& name) { return Resources::shared().imageNamed(name); }

std::shared_ptr<const Image> Image::fromFile(const std::filesystem::path& path) {
    bool ok = false;
    std::string bytes = readAll(path, ok);
    if (!ok) {
        VLOG_WARNING("Image file cannot be read: " + path.string());
        return nullptr;
    }
    auto img = std::make_shared<Image>();
    img->name_ = path.stem().string();
    img->path_ = path;
    if (path.extension() == ".svg") {
        img->kind_ = Kind::Svg;
        img->size_ = svgIntrinsicSize(bytes);
    } else {
        img->kind_ = Kind::Raster;
        img->size_ = pngSize(bytes);
    }
    // The size has to be read before this move takes the bytes away.
    img->data_ = std::move(bytes);
    if (img->size_.width <= 0 || img->size_.height <= 0) {
        VLOG_WARNING("Image has no usable size: " + path.string());
        return nullptr;
    }
    return img;
}

std::shared_ptr<const Image> Image::fromSvgData(std::string svg, std::string name) {
    auto img = std::make_shared<Image>();
    img->kind_ = Kind::Svg;
    img->size_ = svgIntrinsicSize(svg);
    img->data_ = std::move(svg);
    img->name_ = std::move(name);
    return img;
}

std::shared_ptr<const Image> Image::fromPixels(int w, int h, std::vector<std::uint8_t> rgba, double scale) {
    // Four bytes per pixel: 2 by 2 pixels need exactly 16. Widening w first makes the product use
    // std::size_t instead of int.
    if (w <= 0 || h <= 0 || rgba.size() != static_cast<std::size_t>(w) * h * 4 || scale <= 0) return nullptr;
    auto img = std::make_shared<Image>();
    img->kind_ = Kind::Pixels;
    img->pixelWidth_ = w;
    img->pixelHeight_ = h;
    img->pixels_ = std::move(rgba);
    // 40 by 20 pixels at scale 2 measure 20 by 10 points.
    img->size_ = {w / scale, h / scale};
    return img;
}

std::shared_ptr<const Image> Image::resized(Size size) const {
    // Copies the encoded bytes or pixels too; only the size in points changes and nothing is
    // resampled.
    auto img = std::make_shared<Image>(*this);
    img->size_ = size;
    return img;
}

std::shared_ptr<const Image> Image::asTemplate(bool on) const {
    auto img = std::make_shared<Image>(*this);
    img->template_ = on;
    return img;
}

}  // namespace ui
