#pragma once
// A small GIF89a writer and the two animations that pages embed as data: URLs.

#include <array>
#include <cstdint>
#include <vector>

struct GifAnimation {
    int width = 0;
    int height = 0;
    std::array<std::uint8_t, 256 * 3> palette{}; // 256 RGB entries
    int delayCentiseconds = 0;
    int loopCount = 0; // 0 loops for ever
    std::vector<std::vector<std::uint8_t>> frames; // width * height palette indices each
};

std::vector<std::uint8_t> EncodeGif(const GifAnimation& animation);

// 100 x 100, 30 frames of 10 ms, looping 1000 times: dots running round a circle.
const std::vector<std::uint8_t>& WaitingGifBytes();
// 177 x 177, 60 frames of 30 ms, looping for ever: two arcs turning against each other.
const std::vector<std::uint8_t>& ModelsUpdateGifBytes();
