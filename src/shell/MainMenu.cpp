/*
 * Builds the menu bar, keeps its actions in step with the application and carries out their
 * commands. currentState takes a snapshot of the shared controllers and the current source,
 * validateMenu turns it into item states, and validate writes those to the actions. This happens
 * at once when a menu opens, and on a later turn of the event loop after a change of focus, tabs,
 * panes, source or session. Commands implemented here ask allowed first; those bound to the
 * delegate go straight to it. An action's object name is the key throughout, so the names used in
 * add, validateMenu and allowed must match.
 */
#include "MainMenu.h"

#include "ApplicationDelegate.h"
#include "LeftViewController.h"
#include "SplitViewController.h"
#include "TabController.h"
#include "WindowController.h"

#include "browser/CenterViewController.h"
#include "model/CsvExport.h"
#include "model/CsvFileChooser.h"
#include "model/DataManager.h"
#include "model/MediaSource.h"
#include "model/NotificationNames.h"
#include "platform/Desktop.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui_CenterView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {

// Treats an invalidated source as none. The shared pointer keeps the object alive for the caller,
// but it can still be invalidated later, so code that runs after a delay has to test again.
std::shared_ptr<MediaSource> currentSource() {
    auto source = DataManager::shared().mediaSource();
    return source && !source->isInvalidated() ? source : nullptr;
}

} // namespace

MainMenu::MainMenu(QMainWindow* window, ApplicationDelegate& delegate)
    : QObject(window), window_(window), delegate_(delegate) {
    QMenuBar* bar = window->menuBar();
    const auto addMenu = [&](const char* name, const QString& title) {
        QMenu* menu = bar->addMenu(title);
        menu->setObjectName(QString::fromLatin1(name));
        // Runs directly and not through scheduleValidation, so the menu opens with titles and
        // states that are already current.
        connect(menu, &QMenu::aboutToShow, this, &MainMenu::validate);
        menus_.push_back(menu);
        return menu;
    };
    // The commands below keep this pointer, so the delegate has to outlive the actions.
    ApplicationDelegate* app = &delegate;

    QMenu* file = addMenu("fileMenu", tr("&File"));
    add(file, "addAccount", tr("Add Account…"), [app] { app->showAddAccountSheet(); }, QKeySequence(tr("Ctrl+Shift+A")));
    add(file, "addHashtag", tr("Add Hashtag…"), [app] { app->showAddHashtagSheet(); }, QKeySequence(tr("Ctrl+Shift+H")));
    file->addSeparator();
    add(file, "newTab", tr("New Tab"), [this] { newTab(); }, QKeySequence::AddTab);
    add(file, "closeTab", tr("Close Tab"), [this] { closeTab(); }, QKeySequence::Close);
    file->addSeparator();
    add(file, "exportCSV", tr("Export CSV…"), [this] { exportCSV(); }, QKeySequence(tr("Ctrl+E")));
    file->addSeparator();
    QAction* quit = add(file, "quit", tr("&Quit"), [app] { app->requestQuit(); }, QKeySequence::Quit);
    // On macOS this role moves the item to the application menu.
    quit->setMenuRole(QAction::QuitRole);

    QMenu* view = addMenu("viewMenu", tr("&View"));
    add(view, "listView", tr("as List"), [this] { listView(); }, QKeySequence(tr("Ctrl+1")));
    add(view, "browserView", tr("as Grid"), [this] { browserView(); }, QKeySequence(tr("Ctrl+2")));
    view->addSeparator();
    // The titles given here are starting values: validate replaces them whenever the item state
    // carries a title of its own.
    add(view, "toggleTitles", tr("Hide Titles"), [this] { toggleTitles(); }, QKeySequence(tr("Ctrl+Alt+T")));
    add(view, "toggleSidebar", tr("Hide Sidebar"), [this] { toggleSidebar(); }, QKeySequence(tr("Ctrl+Alt+S")));
    add(view, "toggleComments", tr("Hide Details"), [this] { toggleComments(); }, QKeySequence(tr("Ctrl+Alt+D")));

    QMenu* source = addMenu("sourceMenu", tr("&Source"));
    add(source, "search", tr("Search"), [this] { search(); }, QKeySequence::Find);
    add(source, "toggleStar", tr("Star Current"), [this] { toggleStar(); }, QKeySequence(tr("Ctrl+D")));
    source->addSeparator();
    add(source, "refresh", tr("Refresh"), [this] { refresh(); }, QKeySequence::Refresh);
    add(source, "refreshAll", tr("Refresh All"), [this] { refreshAll(); }, QKeySequence(tr("Ctrl+Shift+R")));

    QMenu* windows = addMenu("windowMenu", tr("&Window"));
    add(windows, "showMainWindow", tr("Show Main Window"), [this] { showMainWindow(); }, QKeySequence(tr("Ctrl+0")));
    windows->addSeparator();
    add(windows, "nextTab", tr("Next Tab"), [this] { nextTab(); }, QKeySequence::NextChild);
    add(windows, "previousTab", tr("Previous Tab"), [this] { previousTab(); }, QKeySequence::PreviousChild);

    QMenu* account = addMenu("accountMenu", tr("&Account"));
    add(account, "signIn", tr("Sign In"), [app] { app->showSignInWindow(); });
    add(account, "signOut", tr("Sign Out"), [app] { app->signOut(); });

    QMenu* help = addMenu("helpMenu", tr("&Help"));
    add(help, "feedback", tr("Send Feedback…"), [this] { feedback(); });

    observe();
    // Sets the states before any menu has been opened. Shortcuts depend on them from the start,
    // since a disabled action does not react to its shortcut.
    validate();
}

MainMenu::~MainMenu() = default;

// Registers the action under its name, which must be unique among all menus because validate finds
// the item state by it. The lambda takes no argument, so the checked flag of triggered is dropped.
QAction* MainMenu::add(QMenu* menu, const char* name, const QString& title, std::function<void()> command,
                       const QKeySequence& shortcut) {
    QAction* action = menu->addAction(title);
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, [command = std::move(command)] { command(); });
    actions_.insert(action->objectName(), action);
    return action;
}

QMenu* MainMenu::menu(const QString& objectName) const {
    for (QMenu* m : menus_)
        if (m->objectName() == objectName)
            return m;
    return nullptr;
}

// Reads everything afresh and keeps nothing between calls. Where a controller or a source is
// absent, the fields it would fill keep the defaults of MenuState.
MenuState MainMenu::currentState() const {
    MenuState state;
    auto* window = WindowController::shared();
    // An open menu of the window's own menu bar leaves the window key.
    QWidget* active = QApplication::activeWindow();
    // For an open File menu the active window is the menu itself. Its parent is the menu bar, and
    // the bar's window is the one to compare; without this step, opening a menu would make the
    // window look inactive and change the items.
    if (active && active->windowType() == Qt::Popup && active->parentWidget())
        active = active->parentWidget()->window();
    state.mainWindowKey = window && active == window;
    state.mainWindowShown = window && window->isVisible() && !window->isMinimized();
    if (auto* tabs = shell::TabController::shared())
        state.tabCount = tabs->tabCount();
    if (auto source = currentSource()) {
        state.hasCurrentSource = true;
        state.currentSourceListed = source->selected();
        state.currentSourceStarrable = source->isStarrable();
        // The media list is read only from a stored source; any other counts as having 0 posts.
        state.currentSourcePostCount = source->isStored() ? qsizetype(source->media().size()) : 0;
        state.currentSourceFetching = source->isFetching();
    }
    if (auto* split = SplitViewController::shared()) {
        state.sidebarCollapsed = split->leftItem()->isCollapsed();
        state.detailsCollapsed = split->rightItem()->isCollapsed();
    }
    if (auto* center = CenterViewController::shared())
        state.showTitles = center->showTitles();
    return state;
}

void MainMenu::validate() {
    // Cleared first, so that a timer still waiting from scheduleValidation finds nothing left to
    // do.
    validationPending_ = false;
    const auto items = validateMenu(currentState());
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it) {
        if (it.key() == QLatin1String("quit"))
            continue; // quitting is never refused
        // A name that validateMenu does not return gives a default-built item state. An empty
        // title leaves the action's present text alone.
        const MenuItemState item = items.value(it.key());
        it.value()->setEnabled(item.enabled);
        if (!item.title.isEmpty())
            it.value()->setText(item.title);
    }
}

// Gathers a burst of changes into one validation: three notifications in the same turn start one
// timer. If a menu opens before it fires, validate has already run and cleared the flag, and the
// timer does nothing.
void MainMenu::scheduleValidation() {
    if (validationPending_)
        return;
    validationPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (validationPending_)
            validate();
    });
}

// A command runs from this window's menu or shortcut, so the window counts as key; the rest of the
// rule is checked again, since a shortcut fires without the menu being validated first.
bool MainMenu::allowed(const QString& name) const {
    MenuState state = currentState();
    state.mainWindowKey = true;
    // Goes through the same validateMenu as the menu display, so a command and its menu item
    // follow one rule.
    return validateMenu(state).value(name).enabled;
}

// Looks up the tab and split controllers once. They have to exist before the menu is built, or
// their signals are not connected at all.
void MainMenu::observe() {
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &MainMenu::scheduleValidation);
    if (auto* tabs = shell::TabController::shared())
        connect(tabs, &shell::TabController::tabCountChanged, this, &MainMenu::scheduleValidation);
    if (auto* split = SplitViewController::shared()) {
        connect(split->leftItem(), &SplitViewItem::collapsedChanged, this, &MainMenu::scheduleValidation);
        connect(split->rightItem(), &SplitViewItem::collapsedChanged, this, &MainMenu::scheduleValidation);
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    // Delivery through the main queue can come after the menu is gone, hence the guarded pointer.
    const auto later = [self = QPointer<MainMenu>(this)](const platform::Notification&) {
        if (self)
            self->scheduleValidation();
    };
    // A change of source has its own handler, because the observers must move to the new source
    // before the states are computed.
    observers_.push_back(center.addObserver(
        names::mediaSourceDidChangeNotification, nullptr,
        [self = QPointer<MainMenu>(this)](const platform::Notification&) {
            if (self) {
                self->observeCurrentSource();
                self->scheduleValidation();
            }
        },
        &platform::DispatchQueue::main()));
    for (const QString& name : {names::mediaSourceStartFetchNotification, names::mediaSourceDidFetchNotification,
                                names::userDidLogInOutNotification})
        observers_.push_back(center.addObserver(name, nullptr, later, &platform::DispatchQueue::main()));
    // Covers a source that is already current; no notification will come for it.
    observeCurrentSource();
}

void MainMenu::observeCurrentSource() {
    auto source = currentSource();
    // The same source again keeps its observers. Two nulls also match, so nothing happens while
    // there is no source.
    if (source == observedSource_)
        return;
    // The tokens go before observedSource_ is replaced, since that pointer may be the last one
    // keeping the old source alive.
    listToken_.reset();
    sourceToken_.reset();
    observedSource_ = source;
    if (!source || !source->isStored())
        return;
    // Follows changes to the list of posts, on which the post count in the state depends; the
    // second observer follows the source's own properties. Both callbacks hold a bare this and
    // rely on the tokens being members that go with the menu.
    listToken_ = source->media().observe([this](const store::CollectionChange&) { scheduleValidation(); });
    sourceToken_ = source->observe([this](const QStringList&, bool) { scheduleValidation(); });
}

void MainMenu::showAlert(const QString& text) {
    // Closes an earlier alert first, so alerts replace one another and do not pile up.
    if (alert_)
        alert_->close();
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                                window_);
    box->setObjectName(QStringLiteral("menuAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    alert_ = box;
    // open() returns at once, so the caller goes on while the alert is showing.
    box->open();
}

// ---- Commands -------------------------------------------------------------------------------------

void MainMenu::feedback() {
    if (!allowed(QStringLiteral("feedback")))
        return;
    // A setting that was never made becomes an empty string, and the host test below turns it into
    // the alert. Trimming comes first because strict parsing would reject stray spaces around an
    // otherwise good address.
    const QString address =
        platform::UserDefaults::standard().string(QString::fromLatin1(kFeedbackUrlKey)).value_or(QString()).trimmed();
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const auto desktop = platform::Desktop::shared();
    // Only a web address with a host is opened: a mailto: address or a bare word leads to the
    // alert, and so does the lack of a desktop service.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        !desktop) {
        showAlert(tr("No feedback address is set."));
        return;
    }
    desktop->openUrl(url);
}

void MainMenu::search() {
    if (!allowed(QStringLiteral("search")))
        return;
    auto* left = LeftViewController::shared();
    QLineEdit* field = left ? left->searchField() : nullptr;
    if (!field)
        return;
    field->setFocus(Qt::ShortcutFocusReason);
    // Selects the old text, so that typing replaces it.
    field->selectAll();
}

void MainMenu::toggleStar() {
    if (!allowed(QStringLiteral("toggleStar")))
        return;
    auto source = currentSource();
    if (!source)
        return;
    // selected() also fills currentSourceListed in the state, so the command and its menu item
    // read the same flag.
    if (source->selected())
        DataManager::shared().unselectSource(source);
    else
        DataManager::shared().selectSource(source, false);
    scheduleValidation();
}

void MainMenu::newTab() {
    // This and the next three commands test the controller first, so without one they end before
    // the rule is asked.
    if (auto* tabs = shell::TabController::shared(); tabs && allowed(QStringLiteral("newTab")))
        tabs->addEmptyTab();
}

void MainMenu::closeTab() {
    if (auto* tabs = shell::TabController::shared(); tabs && allowed(QStringLiteral("closeTab")))
        tabs->closeTab();
}

void MainMenu::nextTab() {
    if (auto* tabs = shell::TabController::shared(); tabs && allowed(QStringLiteral("nextTab")))
        tabs->nextTab();
}

void MainMenu::previousTab() {
    if (auto* tabs = shell::TabController::shared(); tabs && allowed(QStringLiteral("previousTab")))
        tabs->previousTab();
}

void MainMenu::showMainWindow() {
    if (!allowed(QStringLiteral("showMainWindow")))
        return;
    if (auto* window = WindowController::shared())
        window->showAndActivate();
}

// Makes a source's name usable as a single file name: "a/b" becomes "a_b" and "../x" becomes
// ".._x", so no part of it can name a folder. "." and ".." stand for directories and give an empty
// name.
QString MainMenu::exportFileName(const QString& name) {
    QString file = name;
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    file.replace(QChar(u'\0'), QLatin1Char('_'));
    if (file == QLatin1String(".") || file == QLatin1String(".."))
        return {};
    return file;
}

void MainMenu::exportCSV() {
    if (!allowed(QStringLiteral("exportCSV")))
        return;
    auto source = currentSource();
    // Held in a local pointer, so the chooser stays alive for the whole call.
    const auto chooser = CsvFileChooser::shared();
    if (!source || !chooser)
        return;
    // The source of the command is written, whatever is current when the panel ends.
    chooser->chooseCsvFile(exportFileName(source->exportName()),
                           [self = QPointer<MainMenu>(this), source](const QString& path) {
                               // The captured pointer keeps the source's object alive while the
                               // panel is open, but the source may have been invalidated in that
                               // time, so this is tested again before writing.
                               if (path.isEmpty() || source->isInvalidated())
                                   return;
                               // The callback gets an error text only on failure. If the menu is
                               // gone by then, just the alert is left out. Both texts go into one
                               // arg call, so a "%2" in a file name is not taken for the second
                               // placeholder.
                               writeMediaCsv(path, *source, [self, path](const std::optional<QString>& error) {
                                   if (error && self)
                                       self->showAlert(tr("The file “%1” could not be written.\n\n%2")
                                                           .arg(QFileInfo(path).fileName(), *error));
                               });
                           });
}

void MainMenu::setView(bool table) {
    if (!allowed(table ? QStringLiteral("listView") : QStringLiteral("browserView")))
        return;
    auto* center = CenterViewController::shared();
    if (!center)
        return;
    // The button stands for the view here: its enabled state says whether a switch is possible
    // now, on top of what the menu rule allows.
    QAbstractButton* button = table ? center->ui().tableModeButton : center->ui().gridModeButton;
    // The pane holds the control still while it cannot change views.
    if (!button->isEnabled())
        return;
    // The style is set before changeView is called.
    center->setBrowserStyle(table ? BrowserStyle::tableView : BrowserStyle::flowView);
    // The button's group is passed on, or the button itself when it has none. The cast gives both
    // branches the common type QObject*.
    center->changeView(button->group() ? static_cast<QObject*>(button->group()) : button);
}

void MainMenu::listView() { setView(true); }
void MainMenu::browserView() { setView(false); }

void MainMenu::refresh() {
    if (!allowed(QStringLiteral("refresh")))
        return;
    auto source = currentSource();
    if (!source)
        return;
    source->updateInfo();
    // Asked after updateInfo, so a fetch that is already running, or that the call above began, is
    // not joined by a second one.
    if (!source->isFetching())
        source->fetchLatest();
}

void MainMenu::refreshAll() {
    if (allowed(QStringLiteral("refreshAll")))
        DataManager::shared().refreshAll(false);
}

void MainMenu::toggleSidebar() {
    auto* split = SplitViewController::shared();
    if (!split || !allowed(QStringLiteral("toggleSidebar")))
        return;
    // Needs no scheduleValidation: observe connects collapsedChanged of both panes to it, so the
    // title follows by itself.
    split->leftItem()->setCollapsed(!split->leftItem()->isCollapsed());
}

void MainMenu::toggleComments() {
    auto* split = SplitViewController::shared();
    if (!split || !allowed(QStringLiteral("toggleComments")))
        return;
    split->rightItem()->setCollapsed(!split->rightItem()->isCollapsed());
}

void MainMenu::toggleTitles() {
    auto* center = CenterViewController::shared();
    if (!center || !allowed(QStringLiteral("toggleTitles")))
        return;
    {
        // Holds ignoreScroll at true just for the change of titles. The end of the block puts back
        // the earlier value, whatever it was, even if the call is left by an exception.
        QScopedValueRollback<bool> quiet(center->ignoreScroll, true);
        center->setShowTitles(!center->showTitles(), true);
    }
    // Asked for by hand, because observe connects no signal of the center view that would report
    // the change.
    scheduleValidation();
}
