// Media files of the fake that a player can actually play.
#include "FakeService.h"

#include <algorithm>

namespace testing_support {

std::string FakeService::makePlayableVideoBytes() {
    // A YUV4MPEG2 stream: a text header, then raw 4:2:0 frames, each after a "FRAME" line. The
    // ffmpeg back end recognises it by its content, whatever the file's extension.
    constexpr int width = 32, height = 32, frames = 5;
    std::string bytes = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                        " F10:1 Ip A1:1 C420jpeg\n";
    for (int f = 0; f < frames; ++f) {
        bytes += "FRAME\n";
        bytes.append(size_t(width * height), char(40 + f * 40));          // Y: brighter each frame
        bytes.append(size_t(width * height / 4), char(std::min(255, 90 + f * 10))); // U
        bytes.append(size_t(width * height / 4), char(200));                // V
    }
    return bytes;
}

int FakeService::servePlayableVideos() {
    return addOverride(FakeOverride::on(FakeMatch::path("/media/v/")).answerBody(makePlayableVideoBytes(), "video/mp4"));
}

} // namespace testing_support
