#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class AddTabAccessoryView;
}

namespace shell {

// The add-tab button shown at the right end of the toolbar while one tab is open, built from the
// form "AddTabAccessoryView". Main thread only.
class AddTabController : public QObject {
    Q_OBJECT
public:
    explicit AddTabController(QObject* parent = nullptr);
    ~AddTabController() override;

    QWidget* view() const { return view_; }
    QAbstractButton* addTabButton() const { return addTabButton_; }

public slots:
    // The button's action: asks for a new empty tab.
    void addTab();

signals:
    void addTabRequested();

private:
    std::unique_ptr<Ui::AddTabAccessoryView> ui_;
    QPointer<QWidget> view_;
    QPointer<QAbstractButton> addTabButton_;
};

} // namespace shell
