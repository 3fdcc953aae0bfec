/*
 * Turns raw request text into values and builds the answers that go back over HTTP. parseParams
 * and splitSegments cut the text first and call percentDecode on the pieces afterwards, so an
 * encoded separator stays inside its piece. base64Url and unbase64Url form a pair that writes and
 * reads the same alphabet without padding. The answer functions set status, body and content type
 * together. Only randomToken keeps changing state, a generator shared behind a lock.
 */
#include "FakeServiceText.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace testing_support::fake_service {
std::string lower(std::string text) {
    // The unsigned char parameter is needed because std::tolower is undefined for the negative
    // values a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' without two hex digits after it is kept as it stands: "100%" and "%zz" come back
// unchanged, while "%2F" becomes "/".
std::string percentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::map<std::string, std::string> parseParams(const std::string& text) {
    std::map<std::string, std::string> params;
    size_t start = 0;
    // The last pair sets end to the size, so start passes it and the loop stops. "a=1&&b" gives a
    // as "1" and b as an empty value; the empty pair is skipped.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            std::string name = percentDecode(pair.substr(0, eq), true);
            std::string value = eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
            params.emplace(std::move(name), std::move(value));  // first value of a name wins
        }
        start = end + 1;
    }
    return params;
}

std::vector<std::string> splitSegments(const std::string& rawPath) {
    std::vector<std::string> segments;
    // Skips the leading slash. "/" still gives one empty segment, and an empty path gives none.
    size_t start = 1;
    while (start <= rawPath.size()) {
        size_t end = rawPath.find('/', start);
        if (end == std::string::npos)
            end = rawPath.size();
        segments.push_back(percentDecode(rawPath.substr(start, end - start), false));
        start = end + 1;
    }
    return segments;  // "/a/b/" gives {"a", "b", ""}
}

json idValue(const std::string& id) {
    // Up to 18 digits fit a 64-bit integer, so stoll cannot throw here; longer ids stay text.
    // Leading zeros are lost: "007" becomes 7.
    if (!id.empty() && id.size() < 19 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); }))
        return json(std::stoll(id));
    return json(id);
}

std::string base64Url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int value = 0;
    // Holds the number of unwritten bits minus 6, so a character is due once it reaches 0. For "a"
    // (97), 97 >> 2 = 24 gives 'Y', and the two bits left over, filled up with zeros, give 16,
    // 'Q'.
    int bits = -6;
    for (unsigned char c : bytes) {
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out += alphabet[(value >> bits) & 0x3F];
            bits -= 6;
        }
    }
    if (bits > -6)
        out += alphabet[((value << 8) >> (bits + 8)) & 0x3F];
    return out;
}

std::optional<std::string> unbase64Url(const std::string& text) {
    std::string out;
    int value = 0;
    // Holds the number of unread bits minus 8. "YQ" carries 12 bits: the top 8 give 97, 'a', and
    // the last 4 are dropped. Any character outside the alphabet, '=' included, fails the whole
    // text.
    int bits = -8;
    for (unsigned char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '-') d = 62;
        else if (c == '_') d = 63;
        else return std::nullopt;
        value = (value << 6) + d;
        bits += 6;
        if (bits >= 0) {
            out += char((value >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

std::string randomToken(size_t length) {
    static const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    // Each draw changes the engine, so concurrent callers must take turns.
    std::lock_guard lock(mutex);
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += alphabet[pick(engine)];
    return out;
}

const char* typenameOf(FakeMediaKind kind) {
    switch (kind) {
    case FakeMediaKind::video: return "GraphVideo";
    case FakeMediaKind::sidecar: return "GraphSidecar";
    case FakeMediaKind::image: break;
    }
    return "GraphImage";
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The title is escaped here but the body goes in as markup, so callers pass the title raw and
// escape the text they put in the body.
std::string htmlPage(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
           "</title></head><body>" + body + "</body></html>";
}

// Built during static initialisation, so initialisers in other source files must not read it.
const std::string kNotFoundPage = htmlPage("Page Not Found", "<h2>Sorry, this page isn't available.</h2>");

void answerJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void answerFail(httplib::Response& res, int status, const std::string& message) {
    answerJson(res, status, json{{"message", message}, {"status", "fail"}});
}

void answerHtml(httplib::Response& res, int status, const std::string& page) {
    res.status = status;
    res.set_content(page, "text/html; charset=utf-8");
}

} // namespace testing_support::fake_service
