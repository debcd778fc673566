// Draws the provider monograms that pages show beside model names (img/models/ of the assets folder).
// Build and run from this folder:
//   g++ -std=c++20 -fPIC draw_logos.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_logos
//   QT_QPA_PLATFORM=offscreen /tmp/draw_logos
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <utility>

namespace {

void Draw(const QString& file, const QString& letters, const QColor& colour, bool opaque)
{
    constexpr int kSize = 96;
    // Opaque output uses RGB32 on white, since JPEG has no alpha channel; otherwise ARGB32 on a
    // transparent fill keeps the corners outside the circle clear.
    QImage image(kSize, kSize, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    image.fill(opaque ? Qt::white : Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The circle is inset 4 pixels on each side of the 96-pixel square, so it spans 88 pixels.
    p.drawEllipse(QRectF(4, 4, kSize - 8, kSize - 8));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // The pixel size shrinks as the letter count grows, so longer monograms still fit inside the
    // circle: "xAI" gets 26, "DS" gets 34 and "G" gets 44.
    font.setPixelSize(letters.size() >= 3 ? 26 : letters.size() == 2 ? 34 : 44);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, letters);
    // Painting is ended before saving, so the image is no longer held by an active painter when it
    // is written.
    p.end();
    // No format is passed, so the file's extension picks the writer; quality 92 applies only to
    // the opaque JPEG copy, and -1 keeps the writer's default for PNG.
    image.save(file, nullptr, opaque ? 92 : -1);
}

} // namespace

int main(int argc, char** argv)
{
    // The GUI application has to exist before fonts and text drawing are used; the build comment
    // runs it on the offscreen platform, so no display is needed.
    QGuiApplication app(argc, argv);
    const std::pair<const char*, const char*> logos[] = {
        {"ai21", "A21"},
        {"aionlabs", "AL"},
        {"alibaba_cloud_int", "AC"},
        {"allenai", "Ai2"},
        {"amazon", "Am"},
        {"anthropic", "An"},
        {"arcee_ai", "Ar"},
        {"baidu", "Ba"},
        {"bytedance", "BD"},
        {"cohere", "Co"},
        {"deep_cogito", "DC"},
        {"deepseek", "DS"},
        {"essentialai", "EA"},
        {"google", "G"},
        {"inception", "In"},
        {"inflection", "If"},
        {"kwaipilot", "KP"},
        {"liquid", "Lq"},
        {"mancer", "Mc"},
        {"meta", "M"},
        {"microsoft", "MS"},
        {"minimax", "MM"},
        {"mistral", "Mi"},
        {"moonshotai", "MA"},
        {"morph", "Mo"},
        {"nextbit", "NX"},
        {"nous", "NR"},
        {"nvidia", "NV"},
        {"openai", "OA"},
        {"auto_router", "R"},
        {"perplexity", "Px"},
        {"prime_intellect", "PI"},
        {"qwen", "Qw"},
        {"relace", "Re"},
        {"stepfun", "SF"},
        {"switchpoint", "SP"},
        {"thedrummer", "TD"},
        {"xai", "xAI"},
        {"xiaomi", "XM"},
        {"z_ai", "Z"},
    };
    int index = 0;
    for (const auto& [name, letters] : logos) {
        // Hues spread round the wheel by the golden angle so neighbours differ.
        const int hue = (index++ * 137) % 360;
        Draw(QString::fromLatin1(name) + QStringLiteral(".png"), QString::fromUtf8(letters),
             QColor::fromHsv(hue, 150, 170), false);
    }
    // The fallback logo uses a fixed grey outside the hue sequence and is written twice: as a
    // transparent PNG and as an opaque JPEG on white.
    Draw(QStringLiteral("default.png"), QStringLiteral("AI"), QColor(0x8a, 0x94, 0xa6), false);
    Draw(QStringLiteral("default.jpg"), QStringLiteral("AI"), QColor(0x8a, 0x94, 0xa6), true);
    return 0;
}
