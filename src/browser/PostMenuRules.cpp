/*
 * Works out the context menu from a snapshot of mode, click and selection. Both functions start
 * from contextIndex() and treat a click outside the selection alike, so the title and the posts
 * downloaded match.
 */
#include "PostMenuRules.h"

#include <QObject>

int PostMenuContext::contextIndex() const {
    if (mode == BrowserStyle::tableView)
        return clickedRow;
    return selected.empty() ? -1 : *selected.begin();
}

PostMenuItems PostMenuItems::forContext(const PostMenuContext& context) {
    PostMenuItems items;
    const int index = context.contextIndex();
    const bool indexSelected = context.selected.count(index) > 0;
    items.downloadVisible = !(index == -1 && context.selected.empty());
    // Only the table gets here, since the grid's index comes from the selection itself. With rows
    // 2 and 5 selected, a click on row 7 offers "Download" for row 7 alone, and a click on row 5
    // offers "Download 2 Items".
    if (index != -1 && !indexSelected)
        items.downloadTitle = QObject::tr("Download");
    else if (context.selected.size() > 1)
        items.downloadTitle = QObject::tr("Download %1 Items").arg(QString::number(context.selected.size()));
    else
        items.downloadTitle = QObject::tr("Download");
    bool onePost;
    if (context.mode == BrowserStyle::flowView)
        onePost = context.selected.size() == 1;
    else
        onePost = index != -1 && !(indexSelected && context.selected.size() > 1);
    items.postItemsVisible = onePost && context.isValid(index);
    return items;
}

std::set<int> PostMenuItems::downloadPositions(const PostMenuContext& context) {
    const int index = context.contextIndex();
    std::set<int> positions;
    if (index != -1 && !context.selected.count(index)) {
        if (context.isValid(index))
            positions.insert(index);
        return positions;
    }
    for (int position : context.selected)
        if (context.isValid(position))
            positions.insert(position);
    return positions;
}
