// Downloads against the fake service (real small JPEG and MP4 files) into a temporary folder:
// names, the HTML page, kept files, failures that leave nothing behind, cancellation, hostile
// names, and posts whose addresses come from a details refresh.
#include "model/DatabaseConfiguration.h"
#include "model/Media.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"
#include "service/DownloadManager.h"
#include "support/EventLoop.h"
#include "support/FakePostRecords.h"
#include "support/FakeService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

using namespace std::chrono_literals;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeMediaKind;
using testing_support::FakeOverride;
using testing_support::FakePost;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// One progress report. A report without a file means that the post is done but nothing was saved
// for it, which is different from no report at all.
struct Finished {
    int done;
    QString id;
    std::optional<QUrl> file;
};

class DownloadTest : public ::testing::Test {
protected:
    // The service is declared before the records, which are built from it, so it is also destroyed
    // after them.
    FakeService service;
    testing_support::FakePostRecords records{service};
    QTemporaryDir dir;
    QString base;
    std::vector<Finished> finished;
    // Stays without a value until the download completes, so the tests use it as the signal to
    // stop waiting. The number is the count of failed posts.
    std::optional<int> failed;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The fake's addresses must be in the environment before a test makes the manager ask for
        // anything, or the request would go to the real hosts.
        service.exportUrlsToEnvironment();
        base = dir.path() + "/Downloads";
        DownloadManager::setFileWaits({5s, 5s});
        // The manager is shared by the whole process, so waits and folder are set anew for each
        // test. The folder does not exist before this point.
        DownloadManager::shared().setBasePath(base);
    }

    QString url(const std::string& address) const { return QString::fromStdString(address); }

    std::shared_ptr<Media> image(const QString& id) const { return records.image(id); }
    std::shared_ptr<Media> video(const QString& id) const { return records.video(id); }
    // Slides: "i" an image, "v" a video; or a full address.
    std::shared_ptr<Media> sidecar(const QString& id, const QStringList& slides) const {
        return records.sidecar(id, slides);
    }

    // Starts a download and waits for its completion.
    bool download(const std::vector<std::shared_ptr<Media>>& medias, std::optional<QString> subfolder = std::nullopt) {
        // The result says only that the download completed within 20 seconds. Failed posts
        // complete too, so the tests check the count separately.
        start(medias, std::move(subfolder));
        return runUntil([&] { return failed.has_value(); }, 20s);
    }
    void start(const std::vector<std::shared_ptr<Media>>& medias, std::optional<QString> subfolder = std::nullopt) {
        // Results of an earlier download in the same test are dropped, or the wait would end at
        // once on the old count.
        finished.clear();
        failed.reset();
        DownloadManager::shared().downloadMedia(
            medias, subfolder,
            [this](int done, const std::shared_ptr<Media>& media, const std::optional<QUrl>& file) {
                // Both callbacks write to the fixture without a lock, which is sound only because
                // they run on the main thread, the one that waits in runUntil.
                EXPECT_TRUE(platform::DispatchQueue::isMainThread());
                finished.push_back({done, media->id(), file});
            },
            [this](int count) {
                EXPECT_TRUE(platform::DispatchQueue::isMainThread());
                failed = count;
            });
    }

    std::optional<QUrl> reported(const QString& id) const {
        for (const auto& f : finished)
            if (f.id == id)
                return f.file;
        // A missing report is made a test failure here, because the empty result returned after it
        // also stands for a post done without a file.
        ADD_FAILURE() << "no progress for " << id.toStdString();
        return std::nullopt;
    }

    // Every file under the temporary folder, hidden ones included, relative to it.
    std::set<QString> allFiles() const {
        std::set<QString> files;
        // Hidden and system files are included so that a temporary file left behind shows up in
        // the comparisons.
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.insert(QDir(dir.path()).relativeFilePath(it.next()));
        return files;
    }
    QByteArray read(const QString& relative) const {
        QFile f(dir.path() + "/" + relative);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QUrl fileUrl(const QString& relative) const { return QUrl::fromLocalFile(dir.path() + "/" + relative); }
};

QString expectedPage(const QStringList& body) {
    // The page is compared character by character, style and all. Only the parts between the rules
    // vary, one for each file in the order of the slides.
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"en\"><head><style type=\"text/css\">@keyframes fadeOut { 0% { opacity: 1; } "
               "100% { opacity: 0; } }p {position:fixed;font-size:200%;right:1em;top:0;opacity:0;animation:fadeOut 1s "
               "ease-out;}img,video {margin:0 auto;display:block;max-width:100%;max-height:100vh;}</style></head><body "
               "style=\"margin:0\"><p>&#x1f39e;</p>") +
           body.join("<hr/>") + QStringLiteral("</body></html>");
}

TEST_F(DownloadTest, SavesEachPostsFilesUnderItsIdAndAPageForSeveralFiles) {
    // The first file of a post carries the bare id and the later ones a number counted from 1.
    // Slides "i", "v", "i" of post 103 thus give 103.jpg, 103_1.mp4 and 103_2.jpg, with 103.html
    // to hold them together.
    ASSERT_TRUE(download({image("101"), video("102"), sidecar("103", {"i", "v", "i"})}, QStringLiteral("anna")));
    EXPECT_EQ(*failed, 0);
    EXPECT_EQ(allFiles(), (std::set<QString>{"Downloads/anna/101.jpg", "Downloads/anna/102.mp4", "Downloads/anna/103.jpg",
                                             "Downloads/anna/103_1.mp4", "Downloads/anna/103_2.jpg", "Downloads/anna/103.html"}));
    EXPECT_EQ(QImage(dir.path() + "/Downloads/anna/101.jpg").size(), QSize(320, 320));
    EXPECT_EQ(read("Downloads/anna/102.mp4"), QByteArray::fromStdString(FakeService::makeVideoBytes("102")));
    EXPECT_EQ(read("Downloads/anna/103_1.mp4"), QByteArray::fromStdString(FakeService::makeVideoBytes("103s1")));
    EXPECT_EQ(QString::fromUtf8(read("Downloads/anna/103.html")),
              expectedPage({"<img src=\"103.jpg\">", "<video src=\"103_1.mp4\" controls autoplay></video>", "<img src=\"103_2.jpg\">"}));

    ASSERT_EQ(finished.size(), 3u);
    // The posts run side by side and may finish in any order. The set checks that the running
    // count takes each value from 1 to 3 once.
    std::set<int> dones;
    for (const auto& f : finished)
        dones.insert(f.done);
    EXPECT_EQ(dones, (std::set<int>{1, 2, 3}));
    EXPECT_EQ(reported("101"), fileUrl("Downloads/anna/101.jpg"));
    EXPECT_EQ(reported("102"), fileUrl("Downloads/anna/102.mp4"));
    // A post with several files is reported by its page, not by its first file.
    EXPECT_EQ(reported("103"), fileUrl("Downloads/anna/103.html"));

    // Finding a downloaded file again looks where it was written.
    EXPECT_EQ(image("101")->localFileURL(QStringLiteral("anna")), fileUrl("Downloads/anna/101.jpg"));
    EXPECT_EQ(video("102")->localFileURL(QStringLiteral("anna")), fileUrl("Downloads/anna/102.mp4"));
    // This record has two slides while three were saved: the page is found by the post's id, not
    // by the number of slides.
    EXPECT_EQ(sidecar("103", {"i", "i"})->localFileURL(QStringLiteral("anna")), fileUrl("Downloads/anna/103.html"));
    // No such file was saved, since everything went into "anna". The address is worked out from
    // the names and does not prove that the file exists.
    EXPECT_EQ(image("101")->localFileURL(std::nullopt), fileUrl("Downloads/101.jpg"));
}

TEST_F(DownloadTest, KeepsExistingFilesAndWritesThePagesAgain) {
    ASSERT_TRUE(download({image("201"), sidecar("202", {"i", "i"})}));
    ASSERT_EQ(*failed, 0);
    const size_t asked = service.requestCount(FakeMatch::path("/media/"));
    // One file for the image and two for the slides.
    EXPECT_EQ(asked, 3u);
    {
        // Changed contents tell a kept file from one fetched again, which would be a real image.
        QFile kept(base + "/201.jpg");
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
        kept.write("mine");
    }
    QFile::remove(base + "/202.html");
    ASSERT_TRUE(download({image("201"), sidecar("202", {"i", "i"})}));
    EXPECT_EQ(*failed, 0);
    // The missing page was written from the files already present, without asking for any of them
    // again.
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), asked);
    EXPECT_EQ(read("Downloads/201.jpg"), QByteArray("mine"));
    EXPECT_TRUE(QFile::exists(base + "/202.html"));
    EXPECT_EQ(reported("201"), fileUrl("Downloads/201.jpg"));
    EXPECT_EQ(reported("202"), fileUrl("Downloads/202.html"));
}

struct FailureCase {
    const char* name;
    // Takes an override already tied to the failing address and adds the way it fails, so the
    // cases need not know the address.
    std::function<FakeOverride(FakeOverride)> misbehave;
    std::chrono::milliseconds fileWait; // for every file of the download, the good ones too
};
// GoogleTest finds this function by its name and prints the case's name with it; otherwise it
// would dump the structure's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

// The second slide fails: it leaves no file (not even a temporary one), the post counts as
// failed and gets no page, and its other slides are still saved.
TEST_P(DownloadFailureTest, AFailedFileLeavesNothingAndCountsThePostAsFailed) {
    // Replaces the waits from SetUp, and must come before the download starts.
    DownloadManager::setFileWaits({GetParam().fileWait, GetParam().fileWait});
    // Matches the second slide only: the first is asked for without a suffix and the third as
    // 301s2, so both are answered normally.
    service.addOverride(GetParam().misbehave(FakeOverride::on(FakeMatch::path("/media/e35/301s1"))));
    ASSERT_TRUE(download({sidecar("301", {"i", "i", "i"}), image("302")}));
    // The count is in posts, not files: 301 has one bad slide out of three and counts once.
    EXPECT_EQ(*failed, 1);
    EXPECT_EQ(reported("301"), std::nullopt);
    EXPECT_EQ(reported("302"), fileUrl("Downloads/302.jpg"));
    // A cancelled transfer may still be winding down: give it the moment it needs.
    runUntil([&] { return allFiles().size() == 3; }, 10s);
    // The third slide keeps its number 2 although number 1 is missing. Names follow the position
    // in the post, not the files that succeeded.
    EXPECT_EQ(allFiles(), (std::set<QString>{"Downloads/301.jpg", "Downloads/301_2.jpg", "Downloads/302.jpg"}));
}

// The case names become part of the test names, so they must be plain words without spaces.
INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadFailureTest,
    ::testing::Values(FailureCase{"NotFound", [](FakeOverride o) { return o.answerStatus(404); }, 5s},
                      FailureCase{"ServerError", [](FakeOverride o) { return o.answerStatus(500); }, 5s},
                      // Only the bad file is held, on a latch never opened (the fake lets it go when
                      // it stops): the good files get a wait far beyond what they need, so only the
                      // bad one can time out.
                      FailureCase{"TimedOut",
                                  [](FakeOverride o) { return o.holdUntil(std::make_shared<FakeLatch>()); }, 2s}),
    [](const auto& info) { return std::string(info.param.name); });

// An address of another scheme makes the post's addresses unknown: the details refresh is asked
// (this post is unknown to the service), nothing is fetched, and the post is done without a file.
TEST_F(DownloadTest, AnAddressOfAnotherSchemeIsNeverFetched) {
    ASSERT_TRUE(download({sidecar("401", {"i", "ftp://127.0.0.1/x.jpg", "i"}), image("402")}));
    EXPECT_EQ(*failed, 0);
    // Being done without a file is not a failure, so the count above stays 0. The two good slides
    // of this post are not saved either.
    EXPECT_EQ(reported("401"), std::nullopt);
    EXPECT_EQ(service.requestCount(FakeMatch::named("postDetails")), 1u);
    EXPECT_EQ(allFiles(), (std::set<QString>{"Downloads/402.jpg"}));
}

TEST_F(DownloadTest, AnAddressWithoutExtensionGivesANameEndingWithADot) {
    auto post = image("501");
    // The last part of this address has no dot, so the extension is empty and the name is "501"
    // plus the dot.
    post->setDisplayUrl(url(service.baseUrl() + "/media/e35/501_n"));
    ASSERT_TRUE(download({post}));
    EXPECT_EQ(*failed, 0);
    EXPECT_EQ(allFiles(), (std::set<QString>{"Downloads/501."}));
}

TEST_F(DownloadTest, AnEmptyListCompletesWithNoFailureOnTheMainQueue) {
    start({});
    // The completion is queued rather than called inside start, so it cannot have run before the
    // event loop turns.
    EXPECT_FALSE(failed.has_value());
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(*failed, 0);
    EXPECT_TRUE(QDir(base).exists());
}

TEST_F(DownloadTest, RunsEightPostsAndFourFilesOfAPostAtOnce) {
    auto latch = std::make_shared<FakeLatch>();
    // Holding each request keeps the first ones open, so the number that have arrived is the
    // number running at once.
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).holdUntil(latch));
    std::vector<std::shared_ptr<Media>> posts;
    for (int i = 0; i < 10; ++i)
        posts.push_back(image(QString::number(600 + i)));
    start(posts);
    EXPECT_EQ(DownloadManager::shared().downloadQueue()->maxConcurrentOperationCount(), 8);
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 8; }));
    // The count may have reached 8 on its way up. The pause gives a ninth request time to arrive
    // if nothing held it back.
    runFor(200ms);
    EXPECT_EQ(latch->arrived(), 8);
    latch->open();
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }, 20s));
    EXPECT_EQ(*failed, 0);

    auto slides = std::make_shared<FakeLatch>();
    // The old override and the old requests are cleared, so that the new latch catches the slides
    // and maxConcurrent counts only this part.
    service.clearOverrides();
    service.clearRequests();
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).holdUntil(slides));
    start({sidecar("700", {"i", "i", "i", "i", "i", "i"})});
    // With one post the queue has a width of 1, so the four requests below come from inside that
    // post: its files have a limit of their own.
    EXPECT_EQ(DownloadManager::shared().downloadQueue()->maxConcurrentOperationCount(), 1);
    ASSERT_TRUE(runUntil([&] { return slides->arrived() == 4; }));
    runFor(200ms);
    EXPECT_EQ(slides->arrived(), 4);
    slides->open();
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }, 20s));
    EXPECT_EQ(*failed, 0);
    // Measured over the whole run, so the last two slides, sent after the latch opened, did not
    // push it above 4 either.
    EXPECT_EQ(service.maxConcurrent(FakeMatch::path("/media/")), 4);

    // One post of one file: one file at a time, too.
    service.clearRequests();
    ASSERT_TRUE(download({image("701")}));
    EXPECT_EQ(DownloadManager::shared().downloadQueue()->maxConcurrentOperationCount(), 1);
}

TEST_F(DownloadTest, CancellingTheQueueFailsRunningPostsAndSkipsWaitingOnes) {
    auto latch = std::make_shared<FakeLatch>();
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).holdUntil(latch));
    std::vector<std::shared_ptr<Media>> posts;
    for (int i = 0; i < 10; ++i)
        posts.push_back(image(QString::number(800 + i)));
    start(posts);
    // Cancelling has to wait for this point. Earlier, fewer than eight posts might be running and
    // the counts below would vary.
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 8; }));
    DownloadManager::shared().downloadQueue()->cancelAllOperations();
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(*failed, 8);        // the running ones; the two waiting ones never started
    // A post that never started gives no progress report, so there are eight reports for ten
    // posts.
    EXPECT_EQ(finished.size(), 8u);
    for (const auto& f : finished)
        EXPECT_FALSE(f.file);
    // Opening the latch now lets any late answers through: none of them may still turn into a
    // file.
    latch->open();
    runFor(100ms);
    EXPECT_TRUE(allFiles().empty());
}

// The files of a post beyond the four that run wait for room; the room a file leaves, answered,
// given up on or cancelled, goes to the next one.
TEST_F(DownloadTest, AFileThatRunsOutOfTimeMakesRoomForTheNextOne) {
    DownloadManager::setFileWaits({1s, 1s});
    auto held = std::make_shared<FakeLatch>(); // never opened: the fake lets go when it stops
    // Only the first four matching requests are held. The two that follow are answered at once, so
    // they succeed as soon as they get room.
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/1000s")).first(4).holdUntil(held));
    ASSERT_TRUE(download({sidecar("1000", {"i", "i", "i", "i", "i", "i"})}));
    EXPECT_EQ(*failed, 1);
    EXPECT_EQ(held->arrived(), 4);
    // Six requests for six files: a file that ran out of time is not asked for again.
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), 6u);
    runUntil([&] { return allFiles().size() == 2; }, 10s);
    // The held files were slides 0 to 3, so the ones saved are numbered 4 and 5.
    EXPECT_EQ(allFiles(), (std::set<QString>{"Downloads/1000_4.jpg", "Downloads/1000_5.jpg"}));
}

TEST_F(DownloadTest, CancellingAPostLeavesItsWaitingFilesUnasked) {
    auto latch = std::make_shared<FakeLatch>();
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).holdUntil(latch));
    start({sidecar("1100", {"i", "i", "i", "i", "i", "i"})});
    // Four files are under way and two are waiting when the post is cancelled.
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 4; }));
    DownloadManager::shared().downloadQueue()->cancelAllOperations();
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(*failed, 1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished.front().file);
    latch->open();
    runFor(100ms);
    // The count is taken after the latch opened and a pause, so a waiting file released by the
    // cancelling would have been counted.
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), 4u);
    EXPECT_TRUE(allFiles().empty());
}

TEST_F(DownloadTest, ASecondDownloadCancelsTheFirstAndBothComplete) {
    auto latch = std::make_shared<FakeLatch>();
    // The start "90" matches 901 and 902 but not 951, so the second download is not held up.
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/90")).holdUntil(latch));
    std::optional<int> firstFailed;
    // The first download reports into a variable of its own, because start clears the fixture's
    // results. The empty progress callback shows that it may be left out.
    DownloadManager::shared().downloadMedia({image("901"), image("902")}, std::nullopt, {},
                                            [&](int count) { firstFailed = count; });
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 2; }));
    ASSERT_TRUE(download({image("951")}));
    EXPECT_EQ(*failed, 0);
    // The first download still has to complete, but in no fixed order with the second, so it is
    // waited for separately. Both of its posts count as failed.
    ASSERT_TRUE(runUntil([&] { return firstFailed.has_value(); }));
    EXPECT_EQ(*firstFailed, 2);
    latch->open();
    EXPECT_EQ(allFiles(), (std::set<QString>{"Downloads/951.jpg"}));
}

struct HostileCase {
    const char* name;
    QString id;
    std::optional<QString> subfolder;
    QString expected; // relative to the temporary folder; empty: nothing is written
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileNameTest : public DownloadTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileNameTest, NamesFromTheServiceStayInsideTheDownloadFolder) {
    const HostileCase& c = GetParam();
    auto post = image("1");
    // The id is changed after the record is made, so the address stays valid and only the names
    // built from the id are hostile.
    post->setId(c.id);
    ASSERT_TRUE(download({post}, c.subfolder));
    if (c.expected.isEmpty()) {
        EXPECT_EQ(*failed, 1);
        // Looking a file up refuses the same names as saving does, so a caller is never given an
        // address outside the folder.
        EXPECT_EQ(post->localFileURL(c.subfolder), std::nullopt);
    } else {
        EXPECT_EQ(*failed, 0);
        EXPECT_EQ(post->localFileURL(c.subfolder), fileUrl(c.expected));
    }
    const std::set<QString> expected = c.expected.isEmpty() ? std::set<QString>{} : std::set<QString>{c.expected};
    EXPECT_EQ(allFiles(), expected);
}

// A slash or a NUL becomes an underscore: "../../evil" turns into ".._.._evil", one harmless name.
// A bare "." or ".." contains nothing to replace and would still mean a folder, so it is refused.
// The NUL is added as a QChar because a C string would end there.
INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(HostileCase{"IdWithSlashes", "../../evil", QString("Lisbon"), "Downloads/Lisbon/.._.._evil.jpg"},
                      HostileCase{"IdDotDot", "..", std::nullopt, ""},
                      HostileCase{"IdDot", ".", std::nullopt, ""},
                      HostileCase{"IdWithNul", QString("a") + QChar(u'\0') + "b", std::nullopt, "Downloads/a_b.jpg"},
                      HostileCase{"PlaceWithSlashes", "1001", QString("../../etc"), "Downloads/.._.._etc/1001.jpg"},
                      HostileCase{"PlaceDotDot", "1002", QString(".."), ""},
                      HostileCase{"PlaceDot", "1003", QString("."), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, ARefusedSubfolderFailsEveryPostAtOnce) {
    int calls = 0;
    std::optional<int> count;
    DownloadManager::shared().downloadMedia({image("1"), image("2")}, QStringLiteral(".."), {}, [&](int n) {
        ++calls;
        count = n;
    });
    // The refusal calls back before downloadMedia returns, unlike an empty list, whose completion
    // is queued. A caller must have its state ready before the call.
    EXPECT_EQ(count, 2); // before downloadMedia returned
    // A link inside the folder that leads out of it is refused too.
    QDir().mkpath(base);
    QDir().mkpath(dir.path() + "/elsewhere");
    // The name "link" has nothing wrong with it, so only following the link to its target can show
    // that it leads out of the folder.
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", base + "/link"));
    DownloadManager::shared().downloadMedia({image("3")}, QStringLiteral("link"), {}, [&](int n) {
        ++calls;
        count = n;
    });
    EXPECT_EQ(count, 1);
    runFor(100ms);
    // One call for each refused download: the pause above would let a second, queued completion
    // show itself.
    EXPECT_EQ(calls, 2);
    // The folder is checked before anything is fetched.
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), 0u);
    EXPECT_TRUE(QDir(dir.path() + "/elsewhere").isEmpty());
}

TEST_F(DownloadTest, EscapesFileNamesInThePage) {
    auto post = sidecar("1300", {"i", "v"});
    // The id holds characters that mean something in HTML. They are allowed in a file name, so the
    // files keep them.
    post->setId(QStringLiteral("q\"<x>&'1"));
    ASSERT_TRUE(download({post}));
    EXPECT_EQ(*failed, 0);
    const QString page = QString::fromUtf8(read("Downloads/q\"<x>&'1.html"));
    // In the page the names are addresses, so they are percent-encoded: the quote becomes %22 and
    // cannot end the src attribute early, and & becomes %26. The browser decodes them back to the
    // names on disk.
    EXPECT_EQ(page, expectedPage({"<img src=\"q%22%3Cx%3E%26%271.jpg\">",
                                  "<video src=\"q%22%3Cx%3E%26%271_1.mp4\" controls autoplay></video>"}));
}

class DownloadWithDatabaseTest : public DownloadTest {
protected:
    void SetUp() override {
        // The base SetUp comes first, since it points the service addresses at the fake and sets
        // the download folder.
        DownloadTest::SetUp();
        QString error;
        db = DatabaseConfiguration::openDefault(&error);
        ASSERT_TRUE(db) << error.toStdString();
    }
    // Held by the fixture so that the database stays open for the whole test.
    std::shared_ptr<store::Database> db;
};

// A stored video without its address: the details refresh supplies it.
TEST_F(DownloadWithDatabaseTest, APostWithoutAddressesIsRefreshedFirst) {
    FakePost fake;
    fake.id = "1200";
    fake.ownerId = "1";
    fake.kind = FakeMediaKind::video;
    service.addPost(fake);
    auto stored = video("1200");
    // The refresh finds the post's page by its code, so it has to be the one the fake uses for
    // this id.
    stored->setCode(QString::fromStdString(service.shortcodeOf("1200")));
    stored->setVideoUrl(std::nullopt);
    ASSERT_TRUE(db->write([&] { db->add(stored); }));
    // Makes sure that the record really has no address, or the test would pass without a refresh.
    ASSERT_FALSE(stored->sourceUrls());

    FakePost gone = fake;
    gone.id = "1201";
    service.addPost(gone);
    auto missing = video("1201");
    missing->setCode(QString::fromStdString(service.shortcodeOf("1201")));
    missing->setVideoUrl(std::nullopt);
    ASSERT_TRUE(db->write([&] { db->add(missing); }));
    // The code was taken while the post still existed, so the request is well formed and fails
    // only because the post is gone.
    service.removePost("1201"); // its page answers 404: no addresses, done but not failed

    ASSERT_TRUE(download({stored, missing}));
    EXPECT_EQ(*failed, 0);
    EXPECT_EQ(reported("1200"), fileUrl("Downloads/1200.mp4"));
    EXPECT_EQ(reported("1201"), std::nullopt);
    EXPECT_EQ(read("Downloads/1200.mp4"), QByteArray::fromStdString(FakeService::makeVideoBytes("1200")));
    // One refresh for each post, and none repeated after the 404.
    EXPECT_EQ(service.requestCount(FakeMatch::named("postDetails")), 2u);
    EXPECT_EQ(allFiles(), (std::set<QString>{"Downloads/1200.mp4"}));
}

} // namespace

namespace {

// The folder kept under "DownloadPath" from an earlier launch (the manager is made here, on
// first use, in this test's own process).
TEST(DownloadFolderTest, TheStoredFolderIsTheDownloadFolderFromTheStart) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/kept/Downloads";
    // Stored before the first use of the manager, which reads the setting when it is made.
    ASSERT_TRUE(platform::UserDefaults::standard().setValue(DownloadManager::downloadPathKey, folder));
    EXPECT_EQ(DownloadManager::shared().basePath(), folder);
    // The folder and its parent did not exist, so the manager has created both.
    EXPECT_TRUE(QDir(folder).exists());

    DownloadManager::shared().setBasePath(dir.path() + "/other");
    // Setting the folder also stores it, so the next launch starts from the new one.
    EXPECT_EQ(platform::UserDefaults::standard().string(DownloadManager::downloadPathKey), dir.path() + "/other");
    EXPECT_EQ(DownloadManager::shared().basePath(), dir.path() + "/other");
}

// A value that names no folder: nothing is set, and downloads go straight into the temporary
// folder, without the sub-folder.
TEST(DownloadFolderTest, WithoutAFolderFilesGoToTheTemporaryFolder) {
    FakeService service;
    QTemporaryDir tmp;
    // Qt takes the temporary folder from TMPDIR on Unix. The folder itself was made before the
    // change, so it does not depend on its own name.
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    // Bytes where a path in text is expected, so the manager finds no folder in it.
    ASSERT_TRUE(platform::UserDefaults::standard().setValue(DownloadManager::downloadPathKey, QByteArray("bookmark")));
    EXPECT_EQ(DownloadManager::shared().basePath(), std::nullopt);

    auto post = std::make_shared<Media>();
    post->setId(QStringLiteral("77"));
    post->setCode(QStringLiteral("c77"));
    post->setDisplayUrl(QString::fromStdString(service.displayUrlFor("77")));
    std::optional<int> failed;
    DownloadManager::shared().downloadMedia({post}, QStringLiteral("anna"), {}, [&](int n) { failed = n; });
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(*failed, 0);
    // The temporary folder is shared by every account: the files go to this account's own folder.
    const QString own = tmp.path() + "/vistrel-" + QString::number(::getuid());
    EXPECT_EQ(DownloadManager::temporaryFolder(), own);
    EXPECT_TRUE(QFile::exists(own + "/77.jpg"));
    // All six bits for group and others must be clear, so no other account can list the folder or
    // put files into it.
    EXPECT_EQ(QFile::permissions(own) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    EXPECT_FALSE(QDir(own + "/anna").exists());
    EXPECT_FALSE(QDir(tmp.path() + "/anna").exists());
    // Lookup works only with a set folder: a file saved to the temporary folder is not found again
    // this way.
    EXPECT_EQ(post->localFileURL(QStringLiteral("anna")), std::nullopt);
}

// Someone who made that folder first, or put a link there, gets nothing written through it.
TEST(DownloadFolderTest, ATemporaryFolderThatIsNotPrivatelyOursIsNotUsed) {
    FakeService service;
    QTemporaryDir tmp, elsewhere;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const QString own = tmp.path() + "/vistrel-" + QString::number(::getuid());
    // Each case prepares the path in its own way before the manager looks at it. An ASSERT inside
    // such a function leaves only that function, not the test.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"a link to another folder", [&] { ASSERT_TRUE(QFile::link(elsewhere.path(), own)); }},
        {"a folder open to others", [&] {
             ASSERT_TRUE(QDir().mkpath(own));
             ASSERT_TRUE(QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                        QFileDevice::ExeOther));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link goes first: remove deletes the link itself, while removeRecursively on a link
        // could empty the folder it points to. The second call then clears a real folder.
        QFile::remove(own);
        QDir(own).removeRecursively();
        c.arrange();
        // The folder is judged again on each call, so the second case is not answered from the
        // first.
        EXPECT_EQ(DownloadManager::temporaryFolder(), std::nullopt);
        auto post = std::make_shared<Media>();
        post->setId(QStringLiteral("78"));
        post->setCode(QStringLiteral("c78"));
        post->setDisplayUrl(QString::fromStdString(service.displayUrlFor("78")));
        std::optional<int> failed;
        DownloadManager::shared().downloadMedia({post}, {}, {}, [&](int n) { failed = n; });
        ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
        // With neither a set folder nor a usable temporary one, the post fails instead of being
        // written somewhere else.
        EXPECT_EQ(*failed, 1);
        // Writing through the link would have put the file here.
        EXPECT_FALSE(QFile::exists(elsewhere.path() + "/78.jpg"));
        EXPECT_FALSE(QFile::exists(own + "/78.jpg"));
    }
}

} // namespace
