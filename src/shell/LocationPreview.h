#pragma once

#include "SourcePreviews.h"

#include <QUrl>

class QWebEngineProfile;
class QWebEngineView;
class LocationPage;

// A place on a drawn world map, in a web view of its own: an off-the-record profile, a transparent
// page that reaches nothing remote, and no navigation but the preview's own loads. The page is
// loaded again only when the place moved by 0.00001 degrees or more from the one it shows, which
// the page itself answers through its `latLng` object.
// Main thread only.
class LocationPreview : public MediaSourcePreview {
    Q_OBJECT
public:
    explicit LocationPreview(DataManager& manager, QWidget* parent = nullptr);
    ~LocationPreview() override;
    void updateView() override;
    // Injects the map's style sheet into every page at document ready (nothing when the resource
    // is missing).
    virtual void applyStyleSheet();

    // The page made for a place, or none for a coordinate that is not finite or a missing template.
    static std::optional<QString> pageFor(double lat, double lng, const QString& templatePath);
    // Where the template and the style sheet come from (tests point them elsewhere).
    static QString templatePath;
    static QString styleSheetPath;

    QWebEngineView* webView() const { return webView_; }
    // Pages loaded so far (about:blank not counted).
    int pageLoads() const { return pageLoads_; }

signals:
    // A load of the web view ended (the page or about:blank).
    void loadFinished(bool ok);

private:
    void showBlank();
    void load(double lat, double lng);

    QWebEngineProfile* profile_;
    LocationPage* page_;
    QWebEngineView* webView_;
    quint64 generation_ = 0;
    int pageLoads_ = 0;
    bool styleSheetApplied_ = false;
};
