#pragma once

#include "PostRows.h"

#include "model/DateFormatting.h"

#include <QAbstractTableModel>

// The table's model: one row per post of the current source's list, in list order (no sorting),
// while the table is shown (0 rows while it is hidden); the columns of postColumns(). Answers the
// one row asked for. Main thread.
class PostTableModel : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PostTableModel)
public:
    explicit PostTableModel(QObject* parent = nullptr);

    void setList(std::optional<store::List<Media>> list) { rows_.setList(std::move(list)); }
    void reload(bool active);
    std::shared_ptr<Media> mediaAt(int row) const { return rows_.at(row); }
    // The image cell of that row changed (its thumbnail arrived).
    void imageChanged(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    PostRows rows_;
    MediumDateFormatter dates_;
};
