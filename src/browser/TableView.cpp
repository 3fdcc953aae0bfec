/*
 * Sets up a row-selecting, read-only table in which one column takes the width the others leave.
 * That width is worked out again when the table or another column is resized, and the space key is
 * turned into a quick look request.
 */
#include "TableView.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

TableView::TableView(QWidget* parent) : QTableView(parent) {
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumSectionSize(1);
    setFrameShape(QFrame::NoFrame);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        // Setting the fill column's width emits this signal too; skipping it keeps fillWidth from
        // calling itself again.
        if (column != fillColumn_)
            fillWidth();
    });
}

void TableView::keyPressEvent(QKeyEvent* event) {
    if (event->text() == QLatin1String(" ")) {
        emit quickLookRequested();
        // The key stops here, so the base class does not also use space to change the selection.
        return;
    }
    QTableView::keyPressEvent(event);
}

void TableView::setFillColumn(int column, int minimumWidth) {
    fillColumn_ = column;
    fillMinimum_ = minimumWidth;
    fillWidth();
}

void TableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Runs after the base class has handled the new size.
    fillWidth();
}

void TableView::fillWidth() {
    // Does nothing until a model with that column is set, so the fill column may be chosen
    // earlier.
    if (!model() || fillColumn_ < 0 || fillColumn_ >= model()->columnCount())
        return;
    int others = 0;
    for (int c = 0; c < model()->columnCount(); ++c)
        if (c != fillColumn_)
            others += columnWidth(c);
    // With a viewport of 600 and other columns totalling 450, the fill column gets 150. If they
    // total 550 and the minimum is 100, it gets 100 and the table scrolls sideways.
    setColumnWidth(fillColumn_, std::max(fillMinimum_, viewport()->width() - others));
}
