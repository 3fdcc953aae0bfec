#include "DetailTabItems.h"

#include "UserRelationsView.h"
#include "UserTabItem.h"

#include "MediaTabItem.h"

#include <QCoreApplication>

namespace browser {

std::vector<MediaTabItem*> makeDetailTabItems() {
    const auto tr = [](const char* text) { return QCoreApplication::translate("DetailTabItems", text); };
    return {
        new MediaTabItem(tr("Comments"), tr("No Comments")),
        new ProfileTabItem,
        new RelationsTabItem,
    };
}

} // namespace browser
