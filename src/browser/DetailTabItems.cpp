/*
 * Each call allocates a new set of tabs without a parent; their order here is the strip order.
 */
#include "DetailTabItems.h"

#include "CommentsTabItem.h"
#include "UserRelationsView.h"
#include "UserTabItem.h"

#include "MediaTabItem.h"

namespace browser {

std::vector<MediaTabItem*> makeDetailTabItems() {
    return {
        new CommentsTabItem,
        new ProfileTabItem,
        new RelationsTabItem,
    };
}

} // namespace browser
