#pragma once

#include <QTableView>

// The table of posts: rows of fixed height (never sized to their contents), no sorting (row = list
// position), whole rows selected. Space asks for the preview (quickLookRequested); typing does not
// jump to rows. Main thread.
class TableView : public QTableView {
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);
    void keyboardSearch(const QString&) override {}
    // The column that takes the width the others leave, never narrower than minimumWidth.
    void setFillColumn(int column, int minimumWidth);

signals:
    void quickLookRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fillWidth();
    int fillColumn_ = -1;
    int fillMinimum_ = 0;
};
