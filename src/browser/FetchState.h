#pragma once

#include <optional>

// What the centre pane is busy with; decides which of its controls are shown (see
// CenterViewController::updateFetchControls).
enum class FetchState {
    downloading = 0, // a download of posts or an export of likes or comments runs
    fetching = 1,    // a fetch of the current source's posts is registered
    moreToFetch = 2, // the source has more posts to fetch
    allFetched = 3,  // nothing more to fetch, or no source
};

inline std::optional<FetchState> fetchStateFromRaw(int raw) {
    if (raw >= 0 && raw <= 3)
        return static_cast<FetchState>(raw);
    return std::nullopt;
}
