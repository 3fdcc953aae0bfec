/*
 * Builds a tab's page with a placeholder in it and settles who deletes that page. The page starts
 * without a parent and passes to a stack when added to one; isShown then finds that stack through
 * the page's parent.
 */
#include "MediaTabItem.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace browser {

MediaTabItem::MediaTabItem(const QString& label, const QString& placeholderText, QObject* parent)
    : QObject(parent), label_(label), view_(new QWidget) {
    layout_ = new QVBoxLayout(view_);
    layout_->setContentsMargins(0, 0, 0, 0);
    placeholderView_ = new QLabel(placeholderText, view_);
    placeholderView_->setObjectName(QStringLiteral("placeholderView"));
    placeholderView_->setAlignment(Qt::AlignCenter);
    placeholderView_->setWordWrap(true);
    placeholderView_->setEnabled(false); // drawn in the palette's quiet text colour
    placeholderView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout_->addWidget(placeholderView_);
}

MediaTabItem::~MediaTabItem() {
    // A page that never reached a stack has no other owner.
    if (view_ && !view_->parent())
        delete view_.data();
}

bool MediaTabItem::isShown() const {
    auto* stack = view_ ? qobject_cast<QStackedWidget*>(view_->parentWidget()) : nullptr;
    return stack && stack->currentWidget() == view_;
}

void MediaTabItem::setup() {}

void MediaTabItem::update(const std::shared_ptr<Media>&) {}

// The call is virtual, so a subclass that overrides only update is refreshed as well.
void MediaTabItem::refresh(const std::shared_ptr<Media>& media) { update(media); }

} // namespace browser
