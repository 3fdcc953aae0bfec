#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class SpinnerClock;

// Paints every cell of the source list from the model's roles: group headers (with their action
// button while hovered), the account row, source and search-result rows with their new-post
// badge or update spinner, and the search group. It reads roles only; it loads nothing.
// Main thread only.
class SourceListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SourceListDelegate(SpinnerClock& clock, QObject* parent = nullptr);

    // The header whose button shows (none: no button).
    void setHoveredHeader(const QModelIndex& index) { hovered_ = index; }
    QModelIndex hoveredHeader() const { return hovered_; }
    // Where a header's action button sits in a cell of that rectangle.
    static QRect buttonRect(const QRect& cell);
    // Whether a row of that kind draws as a group header (with an action button for the groups).
    static bool isHeaderKind(const QString& kind);
    static bool hasButton(const QString& kind);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintHeader(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintSource(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    SpinnerClock& clock_;
    QPersistentModelIndex hovered_;
};
