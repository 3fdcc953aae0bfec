#pragma once

#include <QListView>

// The grid of posts: a list of uniform items that wrap left to right, laid out in batches (each
// reset places only the first batch, so its cost does not grow with the model), spacing 1,
// the vertical bar always on (so the width the item sizes are computed from never flips).
// Its own keys: space asks for the preview (quickLookRequested); right and left arrows move a
// selection to the item after the last / before the first selected one, leaving exactly that one
// selected, and report it (arrowSelected); at the ends, or with nothing selected, they do nothing.
// A point in an item's margin of min(20, 0.125 × side) hits no item, so a click there reaches the
// background and clears the selection. Main thread.
class CollectionView : public QListView {
    Q_OBJECT
public:
    explicit CollectionView(QWidget* parent = nullptr);

    QModelIndex indexAt(const QPoint& point) const override;
    // The view's own hit test, without the margin rule.
    QModelIndex itemAt(const QPoint& point) const { return QListView::indexAt(point); }

signals:
    void quickLookRequested();
    void arrowSelected(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moveSelection(int step);
};
