// Media files: thumbnails, images and videos, drawn on demand and cached.
#include "FakeServiceImpl.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace testing_support {

// The file name gives the picture's identity and the path may give its size. Images are then taken
// from the cache or drawn, while videos are built anew for each request.
void FakeService::Impl::serveMedia(Exchange& ex, httplib::Response& res) {
    const std::string file = ex.segments.empty() ? std::string() : ex.segments.back();
    // The part before the first "_" or "." is the media id: "/media/e35/123_n.jpg" gives "123",
    // the key for goneMedia and mediaSizes. A name with neither character is used whole.
    const std::string stem = file.substr(0, file.find_first_of("_."));
    const auto dot = file.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : lower(file.substr(dot + 1));
    std::pair<int, int> size{320, 320};
    {
        // Held for the lookups only, so that drawing a picture does not block requests that need
        // the data set.
        std::lock_guard lock(dataMutex);
        if (goneMedia.count(stem))
            return answerHtml(res, 404, kNotFoundPage);
        const auto known = mediaSizes.find(stem);
        if (known != mediaSizes.end())
            size = known->second;
    }
    // Tested after the check for gone media, so a removed video is answered with 404 too.
    if (extension == "mp4") {
        res.status = 200;
        res.set_content(FakeService::makeVideoBytes(stem), "video/mp4");
        return;
    }
    // Matches a size that stands as a part of its own, such as "/s150x150/", which then overrides
    // the registered size. At most four digits are accepted, so std::stoi cannot overflow.
    static const std::regex sizePattern("(^|[/_])s([0-9]{1,4})x([0-9]{1,4})([/_.]|$)");
    std::smatch m;
    if (std::regex_search(ex.record.path, m, sizePattern)) {
        // A square thumbnail of a post keeps its side; avatars and resized copies alike.
        size = {std::stoi(m[2]), std::stoi(m[3])};
    }
    // Clamping comes before the key is made: 0 becomes 1 and 9999 becomes 2048, and requests
    // beyond the limit share one cache entry.
    size.first = std::clamp(size.first, 1, 2048);
    size.second = std::clamp(size.second, 1, 2048);
    const std::string key = stem + "/" + std::to_string(size.first) + "x" + std::to_string(size.second);
    std::string bytes;
    {
        std::lock_guard lock(imageMutex);
        const auto cached = imageCache.find(key);
        if (cached != imageCache.end())
            bytes = cached->second;
    }
    // Drawn without holding imageMutex. Two requests for the same key may both draw; the later one
    // just stores the same picture again.
    if (bytes.empty()) {
        bytes = FakeService::makeJpeg(size.first, size.second, stem);
        std::lock_guard lock(imageMutex);
        // A full cache is emptied as a whole; there is no order of eviction.
        if (imageCache.size() >= kImageCacheLimit)
            imageCache.clear();
        imageCache[key] = bytes;
    }
    res.status = 200;
    res.set_header("Cache-Control", "max-age=1209600");
    res.set_content(bytes, "image/jpeg");
}

// The hash of the seed sets the colours and the disc's place, so within a run the same seed and
// size give the same picture.
std::string FakeService::makeJpeg(int width, int height, const std::string& seed) {
    const size_t h = std::hash<std::string>{}(seed);
    const int hue = int(h % 360);
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(hue, 160, 230));
    gradient.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 120, 250, 200));
    const int side = std::min(width, height);
    // The place is taken in thousandths of each side, so it stays the same relative to the picture
    // at each size: 500 with a width of 320 gives 160.
    const int cx = int((h >> 9) % 1000) * width / 1000;
    const int cy = int((h >> 19) % 1000) * height / 1000;
    painter.drawEllipse(QPoint(cx, cy), side / 4, side / 4);
    // Painting has to end before the image is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes.toStdString();
}

// Builds the outer boxes of an MP4 file but no movie header, so a player finds no track in it;
// makePlayableVideoBytes serves that need.
std::string FakeService::makeVideoBytes(const std::string& seed) {
    auto box = [](const std::string& type, const std::string& payload) {
        // A box's size is big-endian and includes its own 8-byte header: 2048 bytes of data give
        // 2056, written as 00 00 08 08.
        const uint32_t size = uint32_t(8 + payload.size());
        std::string out;
        out += char((size >> 24) & 0xFF);
        out += char((size >> 16) & 0xFF);
        out += char((size >> 8) & 0xFF);
        out += char(size & 0xFF);
        return out + type + payload;
    };
    // The explicit length is needed because the literal starts with zero bytes and would otherwise
    // be read as empty.
    std::string brand = std::string("isom") + std::string("\0\0\x02\0", 4) + "isomiso2avc1mp41";
    std::string data;
    // An empty seed would never fill the data and the loop would not end, hence the substitute
    // text.
    while (data.size() < 2048)
        data += seed.empty() ? std::string("vistrel") : seed;
    data.resize(2048);
    return box("ftyp", brand) + box("free", "") + box("mdat", data);
}

} // namespace testing_support
