// Renders the icon sources of resources/icons/src (SVG, drawn for this program) into the PNG files that the
// resource file lists. Run by scripts/render-icons after a source changes; the PNGs are kept in the tree.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

QImage Render(const QString& svg, QSize size)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    if (!size.isValid())
        size = renderer.defaultSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

bool Save(const QImage& image, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (image.isNull() || !image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_icons <resources/icons>\n");
        return 2;
    }
    const QDir icons(QString::fromLocal8Bit(argv[1]));
    const QDir src(icons.filePath(QStringLiteral("src")));
    bool ok = true;
    for (const QFileInfo& file : src.entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
        const QString name = file.completeBaseName();
        if (name.startsWith(u'c') && name.size() == 2)
            continue; // pieces of the catalogue strip
        QString target = name.startsWith(QLatin1String("tb")) ? QStringLiteral("toolbar/") + name.mid(2) : name;
        ok &= Save(Render(file.filePath(), {}), icons.filePath(target + QStringLiteral(".png")));
    }
    // 339: five 16 x 16 pictures side by side (chat, model, query, folder, open folder).
    QImage strip(80, 16, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    for (int i = 0; i < 5; ++i)
        painter.drawImage(i * 16, 0, Render(src.filePath(QStringLiteral("c%1.svg").arg(i)), QSize(16, 16)));
    painter.end();
    ok &= Save(strip, icons.filePath(QStringLiteral("339.png")));
    return ok ? 0 : 1;
}
