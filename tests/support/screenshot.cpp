// velliq-screenshot FILE.png: saves the whole X screen (the tests' Xvfb) as a PNG, so
// full-app tests can leave what a user would have seen in the build folder.
// velliq-screenshot --crop X Y WIDTH HEIGHT IN.png OUT.png: cuts a part out of a saved
// screen (no display needed), for the pictures of the documentation.
// velliq-screenshot --pixel X Y IN.png: prints the colour at a point of a saved screen
// as #rrggbb, for tests that check what a user would see there.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int crop(char** argv) {
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    QImage in(QString::fromLocal8Bit(argv[6]));
    if (in.isNull()) {
        std::fprintf(stderr, "velliq-screenshot: cannot read %s\n", argv[6]);
        return 1;
    }
    const QRect part = QRect(x, y, w, h).intersected(in.rect());
    if (part.isEmpty()) {
        std::fprintf(stderr, "velliq-screenshot: the part lies outside the %dx%d picture\n", in.width(), in.height());
        return 1;
    }
    return in.copy(part).save(QString::fromLocal8Bit(argv[7]), "PNG") ? 0 : 1;
}

int pixel(char** argv) {
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    QImage in(QString::fromLocal8Bit(argv[4]));
    if (in.isNull() || !in.rect().contains(x, y)) {
        std::fprintf(stderr, "velliq-screenshot: no point %d,%d in %s\n", x, y, argv[4]);
        return 1;
    }
    std::printf("%s\n", in.pixelColor(x, y).name().toLocal8Bit().constData());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "--crop") == 0) return crop(argv);
    if (argc == 5 && std::strcmp(argv[1], "--pixel") == 0) return pixel(argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velliq-screenshot FILE.png\n"
                             "       velliq-screenshot --crop X Y WIDTH HEIGHT IN.png OUT.png\n"
                             "       velliq-screenshot --pixel X Y IN.png\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "velliq-screenshot: no screen\n");
        return 1;
    }
    return screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
