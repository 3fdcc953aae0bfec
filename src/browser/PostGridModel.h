#pragma once

#include "PostRows.h"

#include <QAbstractListModel>

// The grid's model: one row per post of the current source's list, in list order, while the grid
// is shown (0 rows while it is hidden). Answers the one row asked for. Main thread.
class PostGridModel : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PostGridModel)
public:
    enum Role { SubtitleRole = Qt::UserRole + 1 };

    explicit PostGridModel(QObject* parent = nullptr);

    // The list to show (none without a source); takes effect at the next reload.
    void setList(std::optional<store::List<Media>> list) { rows_.setList(std::move(list)); }
    // Resets the model to the list's current size (0 when not active): the view's reload.
    void reload(bool active);
    std::shared_ptr<Media> mediaAt(int row) const { return rows_.at(row); }
    // The post's row changed what it shows (its thumbnail arrived).
    void rowChanged(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    PostRows rows_;
};
