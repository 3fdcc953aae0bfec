#pragma once

#include <cstddef>
#include <functional>

// Why a page of posts or of followers was not stored: the database did not open or the write
// failed. It has the one case, so every value equals every other.
struct MediaSourceError {
    static const MediaSourceError fetchFail;

    friend bool operator==(const MediaSourceError&, const MediaSourceError&) { return true; }
    friend bool operator!=(const MediaSourceError&, const MediaSourceError&) { return false; }
};

inline constexpr MediaSourceError MediaSourceError::fetchFail{};

template <> struct std::hash<MediaSourceError> {
    size_t operator()(const MediaSourceError&) const noexcept { return 0; }
};
