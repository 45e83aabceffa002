/*
 * Turns the model's fonts and attributed strings into Qt fonts and laid-out text, for painting as
 * well as measuring. Registration fills one process-wide table of faces, which toQFont and
 * hasFontFamily read on each call, so it has to run before text in those faces is laid out.
 * Drawing, styled measuring and hit testing all go through layoutStyledText, which keeps a
 * measured size and a clicked character in step with what is painted as long as they pass the same
 * width and wrapping.
 */
#include "ui/qt/styled_text.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextLine>
#include <cmath>
#include <map>

#include "foundation/logging.h"
#include "ui/resources.h"

namespace ui::qt {

namespace {

struct Face {
    QString family;  // empty: the system font
    int weight = 400;
    bool italic = false;
    bool ownFile = false;
};

std::map<std::string, Face>& faces() {
    static std::map<std::string, Face> f;
    return f;
}

QColor qc(const Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

}  // namespace

// Works in two passes: the files are registered and noted by name, then each face of the table
// looks up its file among them. The map is cleared first, so faces of an earlier table do not
// linger.
int registerResourceFonts(const std::optional<std::filesystem::path>& tableFile) {
    auto& table = faces();
    table.clear();
    // Any other font files first, so an app may ship a family under its own name.
    std::map<std::string, QStringList> familiesOfFile;
    for (const auto& file : Resources::shared().fontFiles()) {
        int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
        if (id < 0) {
            VLOG_WARNING("Font file could not be registered: " + file.string());
            continue;
        }
        // Keyed by the bare file name, without its folder, because that is the form a face entry's
        // file is compared with below.
        familiesOfFile[file.filename().string()] = QFontDatabase::applicationFontFamilies(id);
    }
    int own = 0;
    for (const auto& f : Resources::shared().fontFaces(tableFile)) {
        Face face;
        face.weight = f.weight;
        face.italic = f.italic;
        auto it = familiesOfFile.find(f.file);
        if (it != familiesOfFile.end() && !it->second.isEmpty()) {
            // A font file can hold several families; the first one represents the face.
            face.family = it->second.front();
            face.ownFile = true;
            ++own;
        } else {
            VLOG_WARNING("Font " + f.name + " is missing (" + f.file + "): the system sans font stands in");
        }
        table[f.name] = face;
    }
    return own;
}

void unregisterResourceFonts() {
    faces().clear();
    QFontDatabase::removeAllApplicationFonts();
}

// A mapped face is settled by the table alone. For other names QFontInfo tells which family Qt
// really matched: a different name means Qt substituted another font, so the family is absent.
bool hasFontFamily(const std::string& family) {
    if (family == "system") return true;
    if (auto it = faces().find(family); it != faces().end()) return it->second.ownFile;
    return QFontInfo(QFont(QString::fromStdString(family))).family() == QString::fromStdString(family);
}

// Sizes become whole pixels, at least 1: 12.5 gives 13 and 0.2 gives 1.
QFont toQFont(const Font& font) {
    QFont f;
    int weight = font.effectiveWeight();
    bool italic = font.italic;
    if (auto it = faces().find(font.family); it != faces().end()) {
        if (!it->second.family.isEmpty()) f.setFamilies({it->second.family});
        // A weight or bold set on the model font wins. Otherwise a face listed at 600 yields 600,
        // whatever effectiveWeight returned.
        if (!font.weight && !font.bold) weight = it->second.weight;  // the face's own weight
        // Slant only adds up: an italic face stays italic even when the model font does not ask
        // for it.
        italic = italic || it->second.italic;
    } else if (font.family != "system") {
        f.setFamilies({QString::fromStdString(font.family)});
    }
    // Points of the model are pixels at scale 1.
    f.setPixelSize(std::max(1, int(std::lround(font.pointSize))));
    f.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    f.setItalic(italic);
    return f;
}

// A width of zero or less means unbounded: no wrapping, and left alignment whatever the paragraph
// style says.
StyledLayout layoutStyledText(const AttributedString& text, double width, bool wraps) {
    StyledLayout out;
    QList<QTextLayout::FormatRange> formats;
    QFont base;
    bool first = true;
    for (const auto& run : text.runs()) {
        QString piece = QString::fromStdString(run.text);
        // QTextLayout breaks lines at the separator character, not at a newline. The swap is one
        // for one, so text positions do not shift.
        piece.replace(QChar('\n'), QChar::LineSeparator);
        const Font font = run.attributes.font.value_or(Font::systemFont(13));
        if (first) base = toQFont(font), first = false;
        QTextCharFormat fmt;
        fmt.setFont(toQFont(font));
        fmt.setForeground(qc(run.attributes.color.value_or(Color::black())));
        fmt.setFontUnderline(run.attributes.underline.value_or(false));
        if (run.attributes.link) {
            fmt.setAnchor(true);
            fmt.setAnchorHref(QString::fromStdString(*run.attributes.link));
        }
        // The range starts at the length so far, so it must be taken before the piece is appended.
        // Runs "ab" and "cde" give (0, 2) and (2, 3).
        formats.append({int(out.text.size()), int(piece.size()), fmt});
        out.text += piece;
    }
    // UTF-16 position to code point, for hit tests.
    out.codePointAt.reserve(std::size_t(out.text.size()) + 1);
    // The count moves on after each unit except the first half of a surrogate pair, so both halves
    // share an index. A letter, an emoji of two units and a letter give 0, 1, 1, 2, and 3 for the
    // end.
    std::size_t cp = 0;
    for (qsizetype i = 0; i < out.text.size(); ++i) {
        out.codePointAt.push_back(cp);
        if (!out.text[i].isHighSurrogate()) ++cp;
    }
    out.codePointAt.push_back(cp);

    out.layout = std::make_unique<QTextLayout>(out.text, base);
    QTextOption option;
    auto align = width > 0 ? text.paragraphStyle.alignment : TextAlignment::Left;
    option.setAlignment(align == TextAlignment::Center ? Qt::AlignHCenter
                        : align == TextAlignment::Right ? Qt::AlignRight
                        : align == TextAlignment::Justified ? Qt::AlignJustify : Qt::AlignLeft);
    option.setWrapMode(wraps && width > 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
    out.layout->setTextOption(option);
    out.layout->setFormats(formats);
    out.layout->beginLayout();
    double y = 0, widest = 0;
    for (;;) {
        QTextLine line = out.layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width > 0 ? width : 1e6);
        if (y > 0) y += text.paragraphStyle.lineSpacing;
        line.setPosition({0, y});
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    out.layout->endLayout();
    // Rounded up, so a box made from this size is not narrower than its text.
    out.size = {std::ceil(widest), std::ceil(y)};
    return out;
}

// Only the top-left corner and width of the rectangle count: its height neither clips nor centres
// the text.
void drawStyledText(QPainter& p, const QRectF& rect, const AttributedString& text, bool wraps) {
    StyledLayout l = layoutStyledText(text, rect.width(), wraps);
    l.layout->draw(&p, rect.topLeft());
}

namespace {

class QtMeasurer : public TextMeasurer {
public:
    // Measures a single unwrapped line. The height is the font's, so empty text has width 0 but
    // full height.
    Size measure(const std::string& text, const Font& font) const override {
        QFontMetricsF m(toQFont(font));
        return {std::ceil(m.horizontalAdvance(QString::fromStdString(text))), std::ceil(m.height())};
    }
    bool hasFamily(const std::string& family) const override { return hasFontFamily(family); }
    Size measureStyled(const AttributedString& text, double width, bool wraps) const override {
        auto l = layoutStyledText(text, width, wraps);
        return {l.size.width(), l.size.height()};
    }
    std::optional<std::size_t> characterIndexAt(const AttributedString& text, double width, bool wraps,
                                                Point p) const override {
        auto l = layoutStyledText(text, width, wraps);
        for (int i = 0; i < l.layout->lineCount(); ++i) {
            QTextLine line = l.layout->lineAt(i);
            QRectF r = line.naturalTextRect();
            // The right and bottom edges are excluded. Space beside a short line or between spaced
            // lines hits nothing.
            if (p.y < r.top() || p.y >= r.bottom() || p.x < r.left() || p.x >= r.right()) continue;
            // The character whose box holds x: the cursor before it.
            int pos = line.xToCursor(p.x, QTextLine::CursorOnCharacter);
            // Keeps the position on a character of this line: start 5 and length 3 allow 5 to 7.
            // The inner max covers an empty line, where the upper bound would otherwise fall below
            // the lower.
            pos = std::clamp(pos, line.textStart(), std::max(line.textStart(), line.textStart() + line.textLength() - 1));
            return l.codePointAt[std::size_t(pos)];
        }
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<TextMeasurer> makeTextMeasurer() { return std::make_shared<QtMeasurer>(); }

}  // namespace ui::qt
