#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class Media;
class QLabel;
class QVBoxLayout;

namespace browser {

class RelationsSwitch;

// One detail tab of the details pane (comments, profile, followers/following): a page in the pane's
// stack with a placeholder for when there is nothing to show. The pane keeps the tabs up to date
// lazily: a change marks every tab (needsUpdate) and brings only the shown one up to date at once;
// a marked tab is updated just before it is shown. Main thread only.
class MediaTabItem : public QObject {
    Q_OBJECT
public:
    // label: the tab box button's title; placeholderText: what the placeholder says.
    MediaTabItem(const QString& label, const QString& placeholderText, QObject* parent = nullptr);
    ~MediaTabItem() override;

    QString label() const { return label_; }
    // The page shown in the pane's stack; it belongs to the stack once added there.
    QWidget* view() const { return view_; }
    // Subclasses put their content here, below the placeholder.
    QVBoxLayout* contentLayout() const { return layout_; }
    // Shown while there is nothing to show; subclasses hide and show it.
    QLabel* placeholderView() const { return placeholderView_; }

    // True at creation: the page no longer matches the current post and is updated before it shows.
    bool needsUpdate() const { return needsUpdate_; }
    void setNeedsUpdate(bool needsUpdate) { needsUpdate_ = needsUpdate; }

    // Whether this is the pane's selected page (also while the pane itself is collapsed). A tab that
    // is not shown only marks itself when its own notifications arrive.
    bool isShown() const;

    // One-time configuration, once the pane holds the item. The base does nothing.
    virtual void setup();
    // Shows the post (or nothing for none). The base does nothing; overrides leave needsUpdate false.
    virtual void update(const std::shared_ptr<Media>& media);
    // Shows the post again after the sign-in state changed. The base does what update does.
    virtual void refresh(const std::shared_ptr<Media>& media);
    // The followers/following segments when this is the relations tab, else nullptr.
    virtual RelationsSwitch* relationsSwitch() const { return nullptr; }

private:
    QString label_;
    QPointer<QWidget> view_;
    QVBoxLayout* layout_ = nullptr;
    QLabel* placeholderView_ = nullptr;
    bool needsUpdate_ = true;
};

} // namespace browser
