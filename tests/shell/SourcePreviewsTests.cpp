/*
 * Drives the user, hashtag and place previews, each alone in a window, against a fake service and
 * a test database. A test stores a source, hands it to setSource and then watches the requests
 * that arrive, the text shown or the page loaded. Waiting for something to happen uses runUntil;
 * showing that nothing happens needs a fixed runFor, because there is no event to wait for. Stored
 * sources are often given a current last update so that no info request mixes with what is being
 * measured.
 */
#include "SourceListFixture.h"

#include "shell/LocationPreview.h"
#include "shell/SourcePreviews.h"
#include "model/NotificationNames.h"

#include <QLabel>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cmath>
#include <limits>

using namespace shell_tests;
using testing_support::FakeDataSet;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runUntil;

namespace {

class SourcePreviewsTest : public SourceListFixture {
protected:
    void TearDown() override {
        // The previews were built on *dm from the base fixture, so they are destroyed before that
        // fixture is torn down. The template path and the default locale are shared by the whole
        // process and are put back, or a test that changed them would affect the ones run after
        // it.
        previews.reset();
        LocationPreview::templatePath = QStringLiteral(":/sourcelist/location.html");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SourceListFixture::TearDown();
    }
    // The previews alone in a plain window.
    template <class P> P& show() {
        // Assigning here destroys the window of an earlier call together with its child preview,
        // so a reference returned before is no longer valid after a second show(). The window owns
        // the new preview through the parent pointer.
        previews = std::make_unique<QWidget>();
        auto* preview = new P(*dm, previews.get());
        preview->resize(260, 140);
        previews->resize(260, 140);
        previews->show();
        return *preview;
    }
    // The avatar address is taken from avatarOf and not from id, which lets two users share one
    // address or gives a new user a picture the fake service knows.
    std::shared_ptr<User> storeUserWithAvatar(const QString& id, const QString& name, const std::string& avatarOf) {
        auto user = storeUser(id, name);
        EXPECT_TRUE(db->write([&] {
            user->setValue(QStringLiteral("avatarUrl"), QString::fromStdString(fake.avatarUrlFor(avatarOf)));
            user->setLastUpdate(QDateTime::currentDateTimeUtc()); // fresh: no info update
        }));
        return user;
    }
    size_t avatarDownloads() { return fake.requestCount(FakeMatch::path("/media/avatars/")); }
    // An info update may arrive as either of two requests, so both are added up.
    size_t infoRequests() { return fake.requestCount(FakeMatch::named("userInfo")) + fake.requestCount(FakeMatch::named("usernameInfo")); }
    // The flag has three states: true, false, and nullopt, which leaves the key out of the
    // notification altogether.
    void postUpdate(const std::shared_ptr<MediaSource>& source, std::optional<bool> failed) {
        QVariantMap info;
        if (failed)
            info.insert(names::failedKey, *failed);
        platform::NotificationCenter::defaultCenter().post(names::mediaSourceDidUpdateNotification, source, info);
    }
    // runJavaScript answers later through a callback, so the event loop is run until the answer is
    // in. If none comes within ten seconds the expectation fails and an invalid QVariant is
    // returned.
    QVariant evaluate(LocationPreview& preview, const QString& script) {
        QVariant out;
        bool done = false;
        preview.webView()->page()->runJavaScript(script, [&](const QVariant& v) {
            out = v;
            done = true;
        });
        EXPECT_TRUE(runUntil([&] { return done; }, 10s));
        return out;
    }
    std::shared_ptr<Location> place(const QString& id, double lat, double lng) {
        auto p = storePlace(id, "Place " + id);
        EXPECT_TRUE(db->write([&] {
            p->setValue(QStringLiteral("lat"), lat);
            p->setValue(QStringLiteral("lng"), lng);
            // Marked as just updated, so that the preview works with these coordinates and does
            // not ask for place info first.
            p->setLastUpdate(QDateTime::currentDateTimeUtc());
        }));
        return p;
    }

    // Owns the window and, through it, the preview of the current test.
    std::unique_ptr<QWidget> previews;
};

} // namespace

TEST_F(SourcePreviewsTest, SameSourceStartsNothingAndTheSameAvatarDownloadsOnce) {
    auto& preview = show<UserPreview>();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    preview.setSource(anna);
    EXPECT_TRUE(runUntil([&] { return infoRequests() == 1; }, 5s)) << "never updated: an info update";
    ASSERT_TRUE(runUntil([&] { return preview.hasImage(); }, 10s)) << "the avatar of the updated user";
    // Taken once the first image is there, as the baseline for the twin, whose picture must add
    // nothing to it.
    const auto downloads = avatarDownloads();
    // The user is looked up again instead of passing anna, so the preview has to recognise the
    // same source from a fresh lookup.
    preview.setSource(db->find<User>(QString(FakeDataSet::annaId)));
    testing_support::runFor(100ms);
    EXPECT_EQ(infoRequests(), 1u);

    // Another user with the same avatar address: the image stays, nothing is downloaded.
    auto twin = storeUserWithAvatar("31", "twin", FakeDataSet::annaId);
    preview.setSource(twin);
    EXPECT_EQ(preview.title(), "@twin");
    EXPECT_TRUE(preview.hasImage());
    testing_support::runFor(100ms);
    EXPECT_EQ(avatarDownloads(), downloads);
}

TEST_F(SourcePreviewsTest, LateAvatarOfAnotherUserIsDropped) {
    auto& preview = show<UserPreview>();
    auto latch = std::make_shared<testing_support::FakeLatch>();
    // Holds back avatar answers until the latch opens, which leaves time to switch users in
    // between.
    fake.addOverride(FakeOverride::on(FakeMatch::path("/media/avatars/")).holdUntil(latch));
    auto first = storeUserWithAvatar("31", "first", FakeDataSet::brunoId);
    auto second = storeUser("32", "second");
    // The second user has no avatar address. Marking it fresh keeps an info update from supplying
    // one, which would make the final checks meaningless.
    ASSERT_TRUE(db->write([&] { second->setLastUpdate(QDateTime::currentDateTimeUtc()); }));
    preview.setSource(first);
    // The switch may come only after the first user's request is held at the service; earlier,
    // there might be no late answer to drop.
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }, 5s));
    preview.setSource(second);
    EXPECT_EQ(preview.title(), "@second");
    latch->open();
    // The count falls to 0 when the service is done with the request; the extra wait after it lets
    // the preview receive the answer.
    EXPECT_TRUE(runUntil([&] { return fake.inFlight(FakeMatch::path("/media/avatars/")) == 0; }, 5s));
    testing_support::runFor(200ms);
    EXPECT_FALSE(preview.hasImage());
    EXPECT_TRUE(preview.avatarUrl().isEmpty());
}

TEST_F(SourcePreviewsTest, OnlyASucceededUpdateRedraws) {
    auto& preview = show<HashtagPreview>();
    auto tag = storeHashtag("sunset");
    ASSERT_TRUE(db->write([&] {
        tag->setMediaCount(1234567);
        tag->setLastUpdate(QDateTime::currentDateTimeUtc());
    }));
    preview.setSource(tag);
    EXPECT_EQ(preview.nameText(), "#sunset");
    EXPECT_EQ(preview.countText(), "1,234,567 posts");
    // The write by itself must not redraw: the first two cases below still expect the old count.
    ASSERT_TRUE(db->write([&] { tag->setMediaCount(1); }));
    struct Case {
        const char* name;
        std::optional<bool> failed;
        QString expected;
    };
    // The order matters. Both rows that must leave the text alone come before the succeeded one,
    // because after that the label already shows the new count. A missing flag is not taken as
    // success.
    const Case cases[] = {
        {"failed", true, "1,234,567 posts"},
        {"no flag", std::nullopt, "1,234,567 posts"},
        {"succeeded", false, "1 posts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        postUpdate(tag, c.failed);
        EXPECT_EQ(preview.countText(), c.expected);
    }
    postUpdate(storeHashtag("other"), false);
    EXPECT_EQ(preview.countText(), "1 posts") << "another source's update";
}

TEST_F(SourcePreviewsTest, NamesAreShownAsPlainText) {
    auto& preview = show<UserPreview>();
    auto user = storeUser("41", "<b>bold</b>&amp;");
    preview.setSource(user);
    // Tags and the entity stay as typed: &amp; is not turned into an ampersand.
    EXPECT_EQ(preview.title(), "@<b>bold</b>&amp;");
    // A QLabel guesses its format by default and would render the tags, so labels that hold text
    // must be set to plain text explicitly.
    for (auto* label : preview.findChildren<QLabel*>())
        EXPECT_TRUE(label->text().isEmpty() || label->textFormat() == Qt::PlainText);
    EXPECT_FALSE(preview.hasImage()) << "no avatar address";
}

TEST_F(SourcePreviewsTest, ClicksShowTheSourceInATabAndDoubleClicksOpenItsPage) {
    dm->autorefresh = false;
    auto tabs = std::make_shared<RecordingTabs>();
    auto& preview = show<UserPreview>();
    auto anna = storeUserWithAvatar(FakeDataSet::annaId, FakeDataSet::annaName, FakeDataSet::annaId);
    preview.setSource(anna);
    QTest::mouseClick(&preview, Qt::LeftButton);
    EXPECT_TRUE(desktop->calls().empty()) << "no tabs registered: nothing";

    SourceTabs::setShared(tabs);
    QTest::mouseClick(&preview, Qt::LeftButton);
    ASSERT_EQ(tabs->shown.size(), 1u);
    EXPECT_TRUE(tabs->shown[0]->isSameObject(*anna));

    // With anna as the current source, the click below must leave the one recorded tab alone, and
    // so must the double click, which opens her page on the desktop instead.
    dm->setMediaSource(anna);
    QTest::mouseClick(&preview, Qt::LeftButton);
    EXPECT_EQ(tabs->shown.size(), 1u) << "a click on the current source does nothing";
    QTest::mouseDClick(&preview, Qt::LeftButton);
    EXPECT_EQ(tabs->shown.size(), 1u);
    ASSERT_EQ(desktop->calls().size(), 1u);
    EXPECT_EQ(desktop->calls()[0].url.path(), "/anna/");
}

TEST_F(SourcePreviewsTest, PlacePageKnowsItsPlaceInAnyLocaleAndLoadsOncePerSpot) {
    auto& preview = show<LocationPreview>();
    // Connected before setSource so that the first load cannot finish unnoticed.
    QSignalSpy loads(&preview, &LocationPreview::loadFinished);
    preview.setSource(place("1", 38.7223, -9.1393));
    ASSERT_TRUE(runUntil([&] { return preview.pageLoads() == 1 && loads.count() >= 1; }, 20s));
    EXPECT_EQ(evaluate(preview, "latLng.lat").toDouble(), 38.7223);
    EXPECT_EQ(evaluate(preview, "latLng.lng").toDouble(), -9.1393);
    EXPECT_TRUE(evaluate(preview, "document.getElementById('location-style') !== null").toBool())
        << "the style sheet is injected";

    // Closer than 0.00001 in both coordinates: the same page.
    preview.setSource(place("2", 38.722304, -9.139304));
    testing_support::runFor(300ms);
    EXPECT_EQ(preview.pageLoads(), 1);

    // German writes a decimal comma. A latitude formatted by the locale would reach the script as
    // 52,520008 and no longer be one number, so the page must be built independently of it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    preview.setSource(place("3", 52.520008, 13.404954));
    ASSERT_TRUE(runUntil([&] { return preview.pageLoads() == 2 && loads.count() >= 2; }, 20s));
    EXPECT_EQ(evaluate(preview, "latLng.lat").toDouble(), 52.520008);
    EXPECT_EQ(evaluate(preview, "latLng.lng").toDouble(), 13.404954);

    // The page cannot navigate anywhere.
    evaluate(preview, "window.location.href = 'https://example.com/'; 1");
    testing_support::runFor(300ms);
    EXPECT_NE(preview.webView()->page()->url().host(), "example.com");
    // The place is still readable, so the old page was kept and not replaced by an empty one.
    EXPECT_EQ(evaluate(preview, "latLng.lat").toDouble(), 52.520008);
}

TEST_F(SourcePreviewsTest, MissingTemplateOrBadCoordinatesShowTheEmptyPage) {
    struct Case {
        const char* name;
        QString templatePath;
        double lat;
    };
    // Each row breaks one thing only: the first has a good latitude, the second puts the usual
    // template path back.
    const Case cases[] = {
        {"missing template", "/nonexistent/location.html", 10.0},
        {"coordinate not finite", ":/sourcelist/location.html", std::numeric_limits<double>::quiet_NaN()},
    };
    // Without finite coordinates there is no page at all, so the result is empty before any text
    // is looked at.
    EXPECT_FALSE(LocationPreview::pageFor(std::numeric_limits<double>::infinity(), 0, LocationPreview::templatePath));
    const auto page = LocationPreview::pageFor(1e-7, -0.5, LocationPreview::templatePath);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains("lat: 1e-07, lng: -0.5")) << "shortest exact numbers";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& preview = show<LocationPreview>();
        // Set before setSource, since that call starts the load.
        LocationPreview::templatePath = c.templatePath;
        QSignalSpy loads(&preview, &LocationPreview::loadFinished);
        // Counting n up gives each case a place with its own id; the longitude is valid in both.
        preview.setSource(place(QString::number(++n), c.lat, 20.0));
        EXPECT_TRUE(runUntil([&] { return loads.count() >= 1; }, 20s));
        // The empty page also reports loadFinished, which the wait above relies on, but pageLoads
        // does not count it.
        EXPECT_EQ(preview.pageLoads(), 0);
        EXPECT_EQ(preview.webView()->page()->url(), QUrl("about:blank"));
    }
}
