/*
 * Shows a place as a web page filled in from a template, and loads it anew only when its
 * coordinates differ from those on screen. updateView asks the page by script; the answer comes
 * later and may lead to load, which gets the HTML from pageFor, adds the style script once and
 * hands the text to the page. Each check and each blanking raises generation_, so an answer to an
 * older question is dropped. The page refuses any navigation that was not announced, so
 * expectingLoad must be set just before a load starts.
 */
#include "LocationPreview.h"

#include "model/Location.h"

#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>

// Read at load time, so a changed path counts from the next load; the style sheet's path counts
// only until a sheet has been applied.
QString LocationPreview::templatePath = QStringLiteral(":/sourcelist/location.html");
QString LocationPreview::styleSheetPath = QStringLiteral(":/sourcelist/google.css");

// Lets through only the loads the preview itself starts (its page as data, or the empty page).
class LocationPage : public QWebEnginePage {
public:
    LocationPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    bool expectingLoad = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // One announcement admits one navigation: the flag is used up below, so a later data: or
        // about:blank navigation begun by the page itself is refused.
        const bool own = isMainFrame && expectingLoad &&
                         (url.scheme() == QLatin1String("data") || url == QUrl(QStringLiteral("about:blank")));
        if (own)
            expectingLoad = false;
        return own;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

namespace {

// Shortest text that reads back as the same double, with "." whatever the locale.
QString exactNumber(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// A plain QWidget ignores mouse presses, so one that lands here passes to its parent, the preview,
// and not to the web view beneath.
class ClickThrough : public QWidget {
public:
    using QWidget::QWidget;
};

} // namespace

LocationPreview::LocationPreview(DataManager& manager, QWidget* parent) : MediaSourcePreview(manager, parent) {
    setObjectName(QStringLiteral("LocationPreview"));
    profile_ = new QWebEngineProfile(this); // no storage name: off the record
    page_ = new LocationPage(profile_, this);
    page_->setBackgroundColor(Qt::transparent);
    auto* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    webView_ = new QWebEngineView(this);
    webView_->setPage(page_);
    webView_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
    // The map is a picture: clicks go to the preview, not to the page.
    auto* overlay = new ClickThrough(this);
    overlay->setAttribute(Qt::WA_NoSystemBackground);
    // The overlay is in no layout: it has to be put on top by hand, and its size comes from the
    // event filter below.
    overlay->raise();
    connect(page_, &QWebEnginePage::loadFinished, this, &LocationPreview::loadFinished);
    // Keeps the overlay over the web view.
    struct Resizer : QObject {
        QWidget* overlay;
        Resizer(QWidget* o, QObject* parent) : QObject(parent), overlay(o) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Resize)
                overlay->setGeometry(static_cast<QWidget*>(watched)->rect());
            return false;
        }
    };
    // The filter watches the preview itself, so rect() is the whole area. It returns false, which
    // lets the resize go on to the layout and so to the web view.
    installEventFilter(new Resizer(overlay, this));
}

LocationPreview::~LocationPreview() {
    // The page goes before its profile.
    webView_->setPage(nullptr);
    // Both are children of this object. Left to the child list, the profile, created first, would
    // be deleted while the page still uses it.
    delete page_;
}

std::optional<QString> LocationPreview::pageFor(double lat, double lng, const QString& path) {
    // Infinity and NaN would enter the page as words, not numbers.
    if (!std::isfinite(lat) || !std::isfinite(lng))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString page = QString::fromUtf8(file.readAll());
    // Named placeholders, so that a "%" of the page means nothing.
    page.replace(QStringLiteral("{{lat}}"), exactNumber(lat));
    page.replace(QStringLiteral("{{lng}}"), exactNumber(lng));
    return page;
}

// Sets the flag only after success, so an unreadable sheet is tried again at the next load.
void LocationPreview::applyStyleSheet() {
    if (styleSheetApplied_)
        return;
    QFile file(styleSheetPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString css = QString::fromUtf8(file.readAll());
    // A JSON array quotes and escapes the sheet for JavaScript: a{} becomes ["a{}"], and the
    // script takes element [0].
    const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{css}).toJson(QJsonDocument::Compact));
    QWebEngineScript script;
    script.setName(QStringLiteral("location-style"));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QStringLiteral("(function(){var s=document.createElement('style');s.id='location-style';"
                                        "s.textContent=%1[0];(document.head||document.documentElement).appendChild(s);})();")
                             .arg(literal));
    // The script stays with the page and runs in each later document, so inserting it twice would
    // add the style twice.
    page_->scripts().insert(script);
    styleSheetApplied_ = true;
}

void LocationPreview::showBlank() {
    // Makes a pending answer stale, so that it cannot load a place over the empty page.
    ++generation_;
    page_->expectingLoad = true;
    page_->setUrl(QUrl(QStringLiteral("about:blank")));
}

void LocationPreview::load(double lat, double lng) {
    const auto page = pageFor(lat, lng, templatePath);
    if (!page) {
        showBlank();
        return;
    }
    // Has to come before setHtml, so that the script is in place when the new document is ready.
    applyStyleSheet();
    ++pageLoads_;
    page_->expectingLoad = true;
    page_->setHtml(*page, QUrl());
}

void LocationPreview::updateView() {
    const auto place = std::dynamic_pointer_cast<Location>(source());
    if (!place) {
        showBlank();
        return;
    }
    const double lat = place->lat();
    const double lng = place->lng();
    // Tested here as well as in pageFor, because the numbers go into a script first.
    if (!std::isfinite(lat) || !std::isfinite(lng)) {
        showBlank();
        return;
    }
    // The page answers later; only the newest check may load.
    const quint64 generation = ++generation_;
    // With 48.85 on screen, 48.850005 differs by 0.000005 and counts as the same place, while
    // 48.8502 differs by 0.0002 and is loaded. The space after each minus matters: a negative
    // coordinate gives "- -33.9", where "--33.9" would not parse.
    const QString check = QStringLiteral("Math.abs(latLng.lat - %1) < 0.00001 && Math.abs(latLng.lng - %2) < 0.00001")
                              .arg(exactNumber(lat), exactNumber(lng));
    QPointer<LocationPreview> self(this);
    page_->runJavaScript(check, QWebEngineScript::MainWorld, [self, generation, lat, lng](const QVariant& result) {
        if (!self || generation != self->generation_)
            return;
        // A script that fails, as on a page without latLng, gives no bool, and the place is
        // loaded.
        if (result.typeId() == QMetaType::Bool && result.toBool())
            return;
        self->load(lat, lng);
    });
}
