/*
 * Keeps a row of exclusive buttons and a stack of pages on the same index. Clicks and calls from
 * code both go through setCurrentTabIdx, which checks the index, stores it and lets
 * updateTabSelection move the button and then the page.
 */
#include "TabBox.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>

namespace browser {

TabBox::TabBox(QWidget* parent) : QWidget(parent) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(6, 4, 6, 4);
    layout_->setSpacing(0);
    // Two equal stretches keep the buttons centred between them.
    layout_->addStretch(1);
    layout_->addStretch(1);
    group_.setExclusive(true);
    connect(&group_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) { tabClick(button); });
}

QAbstractButton* TabBox::addTabButton(const QString& title) {
    auto* button = new QToolButton(this);
    button->setText(title);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFocusPolicy(Qt::TabFocus);
    // Only the button at the current position starts checked; with the initial index 0 that is the
    // first one added.
    button->setChecked(buttons_.size() == currentTabIdx_);
    group_.addButton(button);
    layout_->insertWidget(layout_->count() - 1, button); // between the two stretches
    buttons_.append(button);
    return button;
}

void TabBox::setCurrentTabIdx(int index) {
    const bool onStrip = index >= 0 && index < buttons_.size();
    // Without a stack the strip works alone, and only the button count limits the index.
    const bool onPages = !tabView_ || index < tabView_->count();
    if (!onStrip || !onPages)
        return;
    const int previous = currentTabIdx_;
    // Must be stored before updateTabSelection, which reads the new index from this field.
    currentTabIdx_ = index;
    updateTabSelection(previous);
}

void TabBox::tabClick(QAbstractButton* sender) {
    const int index = buttons_.indexOf(sender);
    if (index < 0)
        return;
    setCurrentTabIdx(index);
}

void TabBox::updateTabSelection(int previous) {
    // In the exclusive group checking the new button unchecks the previous one.
    if (previous != currentTabIdx_ && previous >= 0 && previous < buttons_.size())
        buttons_[previous]->setChecked(false);
    buttons_[currentTabIdx_]->setChecked(true);
    if (!tabView_ || tabView_->currentIndex() == currentTabIdx_)
        return;
    // Emitted before the switch so that listeners can fill the page before it appears. Choosing
    // the page already shown returns above and emits nothing.
    emit tabAboutToBeSelected(currentTabIdx_);
    tabView_->setCurrentIndex(currentTabIdx_);
}

} // namespace browser
