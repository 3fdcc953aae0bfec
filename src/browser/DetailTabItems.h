#pragma once

#include <vector>

namespace browser {

class MediaTabItem;

// The details pane's tabs in strip order: the post's comments, its owner's profile, the owner's
// followers and following. The caller owns them.
std::vector<MediaTabItem*> makeDetailTabItems();

} // namespace browser
