// velliq-screenshot FILE.png: saves the whole X screen (the tests' Xvfb) as a PNG, so
// full-app tests can leave what a user would have seen in the build folder.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velliq-screenshot FILE.png\n");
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
