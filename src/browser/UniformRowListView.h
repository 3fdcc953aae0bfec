#pragma once

#include <QListView>

// A list of rows of one height, each as wide as the view, top to bottom. Where a row lies follows
// from its number, so rows coming or going cost what they cost: the list view's own layout walks
// every row on each change, which a long list feels on every page appended. Selection works by
// whole rows; rows are never hidden. Main thread.
class UniformRowListView : public QListView {
    Q_OBJECT
public:
    explicit UniformRowListView(int rowHeight, QWidget* parent = nullptr);

    int rowHeight() const { return rowHeight_; }

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    void setModel(QAbstractItemModel* model) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    QSize viewportSizeHint() const override;

private:
    int rows() const;
    // The rows a band of the viewport (in its coordinates) touches, clamped to the rows there are;
    // first > last when none.
    std::pair<int, int> rowsIn(int top, int bottom) const;
    QModelIndex indexOfRow(int row) const;
    void rowsShifted(int first);

    int rowHeight_;
};
