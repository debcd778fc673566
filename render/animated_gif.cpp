/*
 * Draws two looping animations as 256-colour indexed frames and encodes them as GIF89a byte
 * streams. Animate gives each frame a zero-filled pixel array (palette index 0, the background end
 * of a Ramp palette) and passes it to a paint lambda that writes intensity levels 0..255. The
 * palette maps those levels onto a blend toward the ink colour. EncodeGif writes the header, the
 * global palette, an optional looping extension and per-frame control blocks, then hands each
 * frame to CompressFrame. CompressFrame LZW-codes the frame through a CodeWriter that packs the
 * bits and splits them into sub-blocks. The two accessors cache their bytes in function-local
 * statics.
 */
#include "render/animated_gif.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Writes value as two bytes, low byte first, the order GIF uses for its 16-bit fields; 300 becomes
// 0x2C, 0x01, and bits above 16 are dropped.
void Put16(std::vector<std::uint8_t>& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

// Packs variable-width codes into bytes, least significant bit first, and the bytes into sub-blocks.
class CodeWriter {
public:
    // Keeps a reference to out, so the vector must outlive the writer; every byte is appended to
    // its end.
    explicit CodeWriter(std::vector<std::uint8_t>& out)
        : m_out(out)
    {
    }

    // Places width bits of code above the m_count bits already pending and emits each complete
    // byte; from an empty state, Write(256, 9) emits 0x00 and leaves one pending bit of value 1.
    // code must fit in width bits, and fewer than 8 bits stay pending between calls, so at most 7
    // + 12 bits sit in the 32-bit buffer.
    void Write(int code, int width)
    {
        m_bits |= static_cast<std::uint32_t>(code) << m_count;
        m_count += width;
        while (m_count >= 8) {
            Byte(static_cast<std::uint8_t>(m_bits & 0xff));
            m_bits >>= 8;
            m_count -= 8;
        }
    }

    // Emits any pending bits as a last byte whose high bits are zero, writes the partly filled
    // sub-block, then the zero-length block that ends the image data.
    void Finish()
    {
        if (m_count > 0)
            Byte(static_cast<std::uint8_t>(m_bits & 0xff));
        m_bits = 0;
        m_count = 0;
        Flush();
        m_out.push_back(0); // block terminator
    }

private:
    // A GIF data sub-block holds at most 255 bytes after its one-byte length, so a block is
    // written out as soon as it is full.
    void Byte(std::uint8_t b)
    {
        m_block[m_blockSize++] = b;
        if (m_blockSize == 255)
            Flush();
    }

    // An empty block is skipped because a zero length byte would read as the terminator.
    void Flush()
    {
        if (m_blockSize == 0)
            return;
        m_out.push_back(static_cast<std::uint8_t>(m_blockSize));
        m_out.insert(m_out.end(), m_block.begin(), m_block.begin() + m_blockSize);
        m_blockSize = 0;
    }

    std::vector<std::uint8_t>& m_out;
    // Bits not yet emitted, lowest first; m_count says how many of them are valid.
    std::uint32_t m_bits = 0;
    int m_count = 0;
    std::array<std::uint8_t, 255> m_block{};
    int m_blockSize = 0;
};

// LZW with 8-bit symbols; the table is started afresh when it is full.
void CompressFrame(const std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& out)
{
    // Codes 0..255 stand for single pixel values, 256 and 257 are clear and end, and 4095 is the
    // largest 12-bit code.
    constexpr int kClear = 256;
    constexpr int kEnd = 257;
    constexpr int kMaxCode = 4095;
    out.push_back(8); // minimum code size
    CodeWriter writer(out);
    // Flat dictionary indexed by prefix code * 256 + next symbol, holding the code for that string
    // or -1; 4096 * 256 entries of 16 bits come to about 2 MB per frame.
    std::vector<std::int16_t> next(4096 * 256, -1); // (prefix code, symbol) -> code
    int width = 9;
    int nextCode = kEnd + 1;
    // The leading clear code puts the decoder's table in a known state.
    writer.Write(kClear, width);
    // An empty frame still yields a complete stream: clear, end, terminator.
    if (pixels.empty()) {
        writer.Write(kEnd, width);
        writer.Finish();
        return;
    }
    // prefix is the code of the longest string matched so far; the first pixel starts it as its
    // own literal code.
    int prefix = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const int symbol = pixels[i];
        const std::size_t key = static_cast<std::size_t>(prefix) * 256 + static_cast<std::size_t>(symbol);
        // The string plus symbol is already known, so the match is extended with no output.
        if (next[key] >= 0) {
            prefix = next[key];
            continue;
        }
        // No entry exists: the match is output, then prefix+symbol is stored as the next code if
        // there is room.
        writer.Write(prefix, width);
        if (nextCode <= kMaxCode) {
            next[key] = static_cast<std::int16_t>(nextCode);
            // Width goes up when the code just assigned equals 1 << width: assigning 512 moves
            // from 9 to 10 bits, 1024 to 11, 2048 to 12, and it stops there.
            if (nextCode == (1 << width) && width < 12)
                ++width;
            ++nextCode;
        } else {
            writer.Write(kClear, width);
            std::fill(next.begin(), next.end(), static_cast<std::int16_t>(-1));
            width = 9;
            nextCode = kEnd + 1;
        }
        // The symbol that broke the match starts the next string.
        prefix = symbol;
    }
    // The last match is still pending after the loop; the end code and Finish close the data.
    writer.Write(prefix, width);
    writer.Write(kEnd, width);
    writer.Finish();
}

// Palette ramp from the background colour (index 0) to the ink colour (index 255).
std::array<std::uint8_t, 768> Ramp(const std::array<int, 3>& from, const std::array<int, 3>& to)
{
    std::array<std::uint8_t, 768> palette{};
    // Entry i mixes the two colours in the ratio i/255, rounded. Going from white to (74,97,143),
    // entry 128 gets red 255 - 181*128/255 ≈ 164.15, which rounds to 164.
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c)
            palette[i * 3 + c] = static_cast<std::uint8_t>(std::lround(from[c] + (to[c] - from[c]) * i / 255.0));
    }
    return palette;
}

std::uint8_t Level(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

// Antialiased edge: 1 inside, 0 outside, linear over one pixel.
double Cover(double distanceInside) { return std::clamp(distanceInside + 0.5, 0.0, 1.0); }

// A square animation of the given frames, each painted by paint(gif, frame, pixels) on a blank image.
template <typename Paint>
GifAnimation Animate(int size, const std::array<std::uint8_t, 768>& palette, int delayCentiseconds, int loopCount,
                     int frames, Paint paint)
{
    GifAnimation gif;
    gif.width = size;
    gif.height = size;
    gif.palette = palette;
    gif.delayCentiseconds = delayCentiseconds;
    gif.loopCount = loopCount;
    for (int f = 0; f < frames; ++f) {
        // Every frame has the same size, palette and delay; pixels start at 0, the background
        // entry, so paint only writes what it draws.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size), 0);
        paint(gif, f, pixels);
        gif.frames.push_back(std::move(pixels));
    }
    return gif;
}

// Ten dots orbit at radius 34 around the centre of a 100-pixel square. Dot 0 is the head, and each
// later dot trails 36° behind, 0.5 px smaller and 0.085 dimmer, so dot 9 has radius 3.5 and
// strength 0.235. The head advances 12° per frame, one turn over 30 frames.
GifAnimation DrawWaiting()
{
    constexpr int kFrames = 30;
    constexpr int kDots = 10;
    const double centre = 49.5;
    const double orbit = 34.0;
    const auto paint = [&](const GifAnimation& gif, int f, std::vector<std::uint8_t>& pixels) {
        const double head = 2 * kPi * f / kFrames;
        for (int d = 0; d < kDots; ++d) {
            // Angles run clockwise from the top: sin gives x and -cos gives y because image y
            // grows downward.
            const double angle = head - 2 * kPi * d / kDots;
            const double cx = centre + orbit * std::sin(angle);
            const double cy = centre - orbit * std::cos(angle);
            const double radius = 8.0 - 0.5 * d;
            const double strength = 1.0 - 0.085 * d;
            // Only a box of radius + 2 around the dot is visited, clipped to the image, which is
            // enough to hold the antialiased rim.
            const int x0 = std::max(0, static_cast<int>(cx - radius - 2));
            const int x1 = std::min(gif.width - 1, static_cast<int>(cx + radius + 2));
            const int y0 = std::max(0, static_cast<int>(cy - radius - 2));
            const int y1 = std::min(gif.height - 1, static_cast<int>(cy + radius + 2));
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    const double dist = std::hypot(x - cx, y - cy);
                    const std::uint8_t v = Level(Cover(radius - dist) * strength);
                    std::uint8_t& px = pixels[static_cast<std::size_t>(y * gif.width + x)];
                    // Where dots overlap, max keeps the brighter value instead of adding the two.
                    px = std::max(px, v);
                }
            }
        }
    };
    // Delay of 1 centisecond and loop count 1000.
    return Animate(100, Ramp({255, 255, 255}, {74, 97, 143}), 1, 1000, kFrames, paint);
}

// Three concentric arcs with radii 70, 48 and 28 on a 177-pixel square centred at 88. Each arc's
// start rotates a whole number of turns over the 60 frames, so the last frame joins the first; the
// middle arc turns the other way.
GifAnimation DrawModelsUpdate()
{
    constexpr int kFrames = 60;
    const double centre = 88.0;
    struct Arc {
        double radius;
        double thickness;
        double length; // radians
        double turns; // whole turns per loop, negative turns the other way
        double strength;
    };
    const Arc arcs[] = {
        {70.0, 10.0, 4.2, 1.0, 1.0},
        {48.0, 8.0, 3.4, -2.0, 0.65},
        {28.0, 6.0, 2.4, 3.0, 0.4},
    };
    const auto paint = [&](const GifAnimation& gif, int f, std::vector<std::uint8_t>& pixels) {
        // Each pixel is recomputed per frame and takes the brightest arc that covers it.
        for (int y = 0; y < gif.height; ++y) {
            for (int x = 0; x < gif.width; ++x) {
                const double dx = x - centre;
                const double dy = y - centre;
                const double dist = std::hypot(dx, dy);
                const double angle = std::atan2(dx, -dy); // 0 at the top, clockwise
                double value = 0;
                for (const Arc& arc : arcs) {
                    // band is 1 within thickness/2 of the arc's radius and falls off over one
                    // pixel; for the outer arc, distances 65..75 are fully covered.
                    const double band = Cover(arc.thickness / 2 - std::abs(dist - arc.radius));
                    if (band <= 0)
                        continue;
                    const double start = 2 * kPi * arc.turns * f / kFrames;
                    // offset is the pixel's angle past the arc's current start, brought into [0,
                    // 2π); an offset beyond length lies outside the arc.
                    double offset = std::fmod(angle - start, 2 * kPi);
                    if (offset < 0)
                        offset += 2 * kPi;
                    if (offset > arc.length)
                        continue;
                    // The tail fades out towards the arc's start.
                    const double fade = 0.25 + 0.75 * offset / arc.length;
                    value = std::max(value, band * fade * arc.strength);
                }
                pixels[static_cast<std::size_t>(y * gif.width + x)] = Level(value);
            }
        }
    };
    // Delay of 3 centiseconds and loop count 0.
    return Animate(177, Ramp({255, 255, 255}, {60, 110, 190}), 3, 0, kFrames, paint);
}

} // namespace

std::vector<std::uint8_t> EncodeGif(const GifAnimation& gif)
{
    const std::size_t area = static_cast<std::size_t>(gif.width) * static_cast<std::size_t>(gif.height);
    // Width and height must fit the 16-bit fields, and every frame must hold exactly width *
    // height indices; otherwise invalid_argument is thrown before any output.
    if (gif.width <= 0 || gif.height <= 0 || gif.width > 0xffff || gif.height > 0xffff)
        throw std::invalid_argument("EncodeGif: bad picture size");
    for (const auto& frame : gif.frames) {
        if (frame.size() != area)
            throw std::invalid_argument("EncodeGif: frame size does not match the picture");
    }

    std::vector<std::uint8_t> out;
    // A capacity hint of a quarter of the raw pixel bytes plus room for the headers.
    out.reserve(area * gif.frames.size() / 4 + 1024);
    const char signature[] = "GIF89a";
    out.insert(out.end(), signature, signature + 6);
    Put16(out, gif.width);
    Put16(out, gif.height);
    out.push_back(0xF7); // global palette of 256 entries, 8 bits per primary
    out.push_back(0); // background index
    out.push_back(0); // no aspect ratio
    out.insert(out.end(), gif.palette.begin(), gif.palette.end());

    // The looping application extension is written only when there is more than one frame; its
    // 16-bit count is loopCount, where 0 means endless.
    if (gif.frames.size() > 1) {
        const char app[] = "NETSCAPE2.0";
        out.push_back(0x21);
        out.push_back(0xFF);
        out.push_back(11);
        out.insert(out.end(), app, app + 11);
        out.push_back(3);
        out.push_back(1);
        Put16(out, gif.loopCount);
        out.push_back(0);
    }

    // Each frame gets a graphic control extension with the shared delay, then an image descriptor
    // covering the whole picture at 0,0 with no local palette, then its compressed pixels.
    for (const auto& frame : gif.frames) {
        out.push_back(0x21); // graphic control extension
        out.push_back(0xF9);
        out.push_back(4);
        out.push_back(0x04); // leave the frame in place, no transparency
        Put16(out, gif.delayCentiseconds);
        out.push_back(0);
        out.push_back(0);

        out.push_back(0x2C); // image descriptor: whole picture, global palette
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, gif.width);
        Put16(out, gif.height);
        out.push_back(0);
        CompressFrame(frame, out);
    }
    // 0x3B is the GIF trailer that ends the file.
    out.push_back(0x3B);
    return out;
}

const std::vector<std::uint8_t>& WaitingGifBytes()
{
    // This function-local static is drawn and encoded only on the first call, with thread-safe
    // initialisation; later calls return the same vector.
    static const std::vector<std::uint8_t> bytes = EncodeGif(DrawWaiting());
    return bytes;
}

const std::vector<std::uint8_t>& ModelsUpdateGifBytes()
{
    static const std::vector<std::uint8_t> bytes = EncodeGif(DrawModelsUpdate());
    return bytes;
}
