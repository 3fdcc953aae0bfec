#pragma once

#include <QMainWindow>
#include <QPointer>

class SearchField;
class SplitViewController;
class QToolBar;
class QVBoxLayout;

// The main window: 1080 × 640, centred, on every launch (no frame is read, so none is written), the
// title "Vistrel", a toolbar with the search field, and below it the content area that holds the
// split view. Closing it only hides it; it lives for the whole process. Main thread.
class WindowController : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kSize{1080, 640};

    explicit WindowController(QWidget* parent = nullptr);
    ~WindowController() override;

    // Null until the main window has been built (after its frame and title are set).
    static WindowController* shared();

    SearchField* searchField() const { return searchField_; }
    QToolBar* toolBar() const { return toolBar_; }
    SplitViewController* splitView() const { return splitView_; }
    // The area under the toolbar; the split view is its one item.
    QWidget* contentArea() const { return contentArea_; }

    // Brings the window back when it is hidden or minimised; a shown window is left as it is.
    void showAndActivate();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void placeCentred();

    SearchField* searchField_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QWidget* contentArea_ = nullptr;
    SplitViewController* splitView_ = nullptr;
};
