#pragma once

#include <QButtonGroup>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;

namespace browser {

// The strip of buttons that switches the details pane's pages: one checkable button per page, in
// page order, exactly one checked. Main thread only.
class TabBox : public QWidget {
    Q_OBJECT
public:
    explicit TabBox(QWidget* parent = nullptr);

    // The pages the buttons stand for, by position.
    void setTabView(QStackedWidget* tabView) { tabView_ = tabView; }
    QStackedWidget* tabView() const { return tabView_; }

    // Appends a button for the next page.
    QAbstractButton* addTabButton(const QString& title);
    const QList<QAbstractButton*>& buttons() const { return buttons_; }

    int currentTabIdx() const { return currentTabIdx_; }
    // Every assignment, of the same value too, runs updateTabSelection. A position without a button
    // or a page (one saved by another layout) leaves the selection as it is.
    void setCurrentTabIdx(int index);

    // The action of every button: selects the sender's position; a foreign sender does nothing.
    virtual void tabClick(QAbstractButton* sender);

signals:
    // Just before the pane shows the page at index (a page is brought up to date here).
    void tabAboutToBeSelected(int index);

protected:
    virtual void updateTabSelection(int previous);

private:
    QPointer<QStackedWidget> tabView_;
    QHBoxLayout* layout_ = nullptr;
    QButtonGroup group_;
    QList<QAbstractButton*> buttons_;
    int currentTabIdx_ = 0;
};

} // namespace browser
