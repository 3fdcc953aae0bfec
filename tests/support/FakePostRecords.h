/*
 * Builds Media objects in memory for tests that need posts without a database. The public methods
 * start from base() or from one another and add what their kind needs. Addresses come from the
 * given FakeService, so whatever loads them asks the fake.
 */
#pragma once
// Unstored post records whose media addresses point at the fake service's own files.

#include "FakeService.h"

#include "model/Media.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>

namespace testing_support {

class FakePostRecords {
public:
    explicit FakePostRecords(const FakeService& service) : service_(service) {}

    std::shared_ptr<Media> image(const QString& id, const QString& caption = {}) const {
        auto m = base(id, caption, QStringLiteral("GraphImage"));
        m->setDisplayUrl(address(service_.displayUrlFor(id.toStdString())));
        return m;
    }
    std::shared_ptr<Media> video(const QString& id, const QString& caption = {}) const {
        // Starts as an image so that the video also has a display address, then overwrites the
        // type name.
        auto m = image(id, caption);
        m->setTypeName(QStringLiteral("GraphVideo"));
        m->setIsVideo(true);
        m->setVideoUrl(address(service_.videoUrlFor(id.toStdString())));
        return m;
    }
    // Slides: "i" an image, "v" a video; or a full address.
    std::shared_ptr<Media> sidecar(const QString& id, const QStringList& slides, const QString& caption = {}) const {
        auto m = base(id, caption, QStringLiteral("GraphSidecar"));
        nlohmann::json edges = nlohmann::json::array();
        for (int i = 0; i < slides.size(); ++i) {
            // Slide ids derive from the post and the position: "p1s0", "p1s1".
            const std::string sid = id.toStdString() + "s" + std::to_string(i);
            nlohmann::json node{{"__typename", "GraphImage"}, {"id", sid}, {"display_url", service_.displayUrlFor(sid)}};
            if (slides[i] == "v") {
                node["__typename"] = "GraphVideo";
                node["is_video"] = true;
                node["video_url"] = service_.videoUrlFor(sid);
            } else if (slides[i] != "i") {
                // A full address replaces the display address alone; the slide stays an image.
                // This lets a test point one slide elsewhere.
                node["display_url"] = slides[i].toStdString();
            }
            // Each slide is wrapped in a "node" object, and the array is stored as text below.
            edges.push_back({{"node", node}});
        }
        m->setSlidesJSON(QString::fromStdString(edges.dump()));
        return m;
    }

private:
    static QString address(const std::string& text) { return QString::fromStdString(text); }
    static std::shared_ptr<Media> base(const QString& id, const QString& caption, const QString& typeName) {
        auto m = std::make_shared<Media>();
        m->setId(id);
        // A simple code, "cp1" for id "p1", not the shortcode the service would compute.
        m->setCode("c" + id);
        m->setCaption(caption);
        m->setTypeName(typeName);
        return m;
    }

    // Held by reference, so the service must outlive this object.
    const FakeService& service_;
};

} // namespace testing_support
