// The application's fetching against the fake service as a program of its own (the way a person
// runs it next to the application), not in this process: a user's 500 posts in pages of 50.
#include "SourceFetchFixture.h"

#include "support/FakeDataSet.h"
#include "support/FakeServiceProcess.h"

#include <QRegularExpression>

using namespace service_tests;
using testing_support::FakeDataSet;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// Every test here gets a service process of its own and a database in a temporary directory.
// Members are destroyed in reverse order, so the database handle goes first, then the process, and
// the directory with its files last.
class FakeServiceProgramTest : public ::testing::Test {
protected:
    // The process starts first because its base URL is needed for both environment variables. A
    // failed ASSERT leaves SetUp and skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(program.start({QStringLiteral("--session"), QString::fromLatin1(kSession), QStringLiteral("--log-requests")}))
            << program.error().toStdString();
        ::setenv("VISTREL_WEB_URL", program.baseUrl().toUtf8().constData(), 1);
        ::setenv("VISTREL_API_URL", program.baseUrl().toUtf8().constData(), 1);
        DatabaseConfiguration::install();
        store::Database::setDefaultConfiguration(DatabaseConfiguration::make(dir.filePath("default.realm")));
        QString error;
        db = store::Database::open(&error);
        ASSERT_TRUE(db) << error.toStdString();

        // The session id is the constant handed to the program on its command line, so both sides
        // know the same session.
        storeSessionCookies({kSession, FakeDataSet::viewerId, "program-test"});
    }

    // Requests are cancelled and waited out while the database and the process still exist, so
    // that no late answer arrives during their destruction. The wait's result is not checked:
    // after 5 seconds teardown goes on regardless.
    void TearDown() override {
        MediaSource::cancelAllRequests();
        runUntil([] { return RequestRegistry::shared().count() == 0; }, 5s);
    }

    // The GraphQL requests the program answered, as it printed them.
    QStringList pageLines() const {
        // The pattern accepts any status, so a refused page counts too and the test checks for 200
        // separately.
        return program.lines().filter(QRegularExpression(QStringLiteral("^answered \\d+ GET /graphql/query/ ")));
    }

    static constexpr const char* kSession = "program-test-session";
    QTemporaryDir dir;
    testing_support::FakeServiceProcess program;
    std::shared_ptr<store::Database> db;
};

} // namespace

TEST_F(FakeServiceProgramTest, FiveHundredPostsArriveInTenPagesWithOneStartAndOneEnd) {
    std::shared_ptr<User> anna;
    ASSERT_TRUE(db->write([&] { anna = db->create<User>({{"id", FakeDataSet::annaId}, {"username", FakeDataSet::annaName}}); }));
    // Created before the fetch so that the one start is counted as well as the end.
    SourceEvents events;

    anna->fetchMedia(500);
    ASSERT_TRUE(runUntil([&] { return events.didFetches() >= 1; }, 60s));
    runFor(50ms); // a further page or notification would show here

    EXPECT_EQ(events.startFetches(), 1);
    EXPECT_EQ(events.didFetches(), 1);
    EXPECT_EQ(events.lastFetchFailed(), false);
    const QStringList pages = pageLines();
    // 500 posts at 50 a page make 10 requests; an eleventh would mean that the end of the list was
    // not noticed.
    EXPECT_EQ(pages.size(), 10) << program.lines().join(QLatin1Char('\n')).toStdString();
    for (const QString& page : pages) {
        EXPECT_TRUE(page.startsWith(QStringLiteral("answered 200 "))) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("\"first\":50"))) << page.toStdString();
    }
    EXPECT_EQ(anna->media().size(), size_t(FakeDataSet::annaPostCount));
    // Counting the whole table as well as the user's list would reveal posts stored twice or left
    // without their owner.
    EXPECT_EQ(db->objects<Media>().size(), size_t(FakeDataSet::annaPostCount));
    EXPECT_FALSE(anna->hasNext());
}
