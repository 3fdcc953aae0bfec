#pragma once

#include "shell/TabState.h"

#include <QString>

#include <set>

// What the posts' context menu offers, from where it was opened: the rules alone, so that the
// table, the grid and the tests read the same answers. Main thread.
struct PostMenuContext {
    BrowserStyle mode = BrowserStyle::flowView;
    int clickedRow = -1;     // the table's row under the click; -1 on none (the grid ignores it)
    std::set<int> selected;  // the selected positions
    bool hasSource = false;
    qint64 postCount = 0;    // posts in the source's list

    // The table's clicked row, or the grid's smallest selected position; -1 for none.
    int contextIndex() const;
    // A position that names a post of the list.
    bool isValid(int index) const { return hasSource && index >= 0 && index < postCount; }
};

struct PostMenuItems {
    bool downloadVisible = false;
    QString downloadTitle;
    // Open in browser, show in folder, copy link, export likes and comments: one post to act on.
    bool postItemsVisible = false;

    static PostMenuItems forContext(const PostMenuContext& context);
    // The positions the menu's download acts on: the clicked row alone when it is not selected,
    // else the selection (only positions inside the list).
    static std::set<int> downloadPositions(const PostMenuContext& context);
};
