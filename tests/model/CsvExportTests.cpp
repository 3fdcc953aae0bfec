// The three CSV files byte for byte, their quoting, their atomic write and its failure, the medium
// date and time styles, and the save panel through the registered file chooser.
#include "ModelTestSupport.h"

#include "model/Comment.h"
#include "model/CsvExport.h"
#include "model/CsvFileChooser.h"
#include "model/DateFormatting.h"
#include "model/Hashtag.h"
#include "model/Like.h"
#include "model/Media.h"
#include "model/User.h"

#include "platform/DispatchQueue.h"

#include "support/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

using namespace std::chrono_literals;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// The fixture makes UTC the system zone too, so the hour given here is the hour expected in the
// file.
QDateTime utc(int y, int m, int d, int hh, int mm, int ss) { return QDateTime(QDate(y, m, d), QTime(hh, mm, ss), Qt::UTC); }

// Size, likes and comments are the same for every post, which is why the expected rows repeat
// 640,800 and 12,3. The type name and the video flag are separate arguments, so a test can leave
// the type missing or unknown and see what the flag alone decides.
std::shared_ptr<Media> post(const QString& id, const QString& code, const QString& caption, const QDateTime& date,
                            const std::optional<QString>& typeName, bool isVideo = false) {
    auto p = std::make_shared<Media>();
    p->setId(id);
    p->setCode(code);
    p->setCaption(caption);
    p->setDate(date);
    p->setTypeName(typeName);
    p->setIsVideo(isVideo);
    p->setWidth(640);
    p->setHeight(800);
    p->setLikesCount(12);
    p->setCommentsCount(3);
    p->setDisplayUrl("https://cdn.example.org/p/" + id + ".jpg");
    return p;
}

std::shared_ptr<User> person(const QString& id, const QString& username, const QString& name, const QString& avatar) {
    auto u = std::make_shared<User>();
    u->setId(id);
    u->setUsername(username);
    u->setName(name);
    u->setAvatarUrl(avatar);
    return u;
}

// Runs one export to its completion; answers the error it reported.
std::optional<QString> await(const std::function<void(CsvCompletion)>& start) {
    // The export reports nullopt for success, so callers expect false from this function when the
    // file was written and true when it was not.
    bool done = false;
    bool onMain = false;
    std::optional<QString> error;
    start([&](const std::optional<QString>& e) {
        done = true;
        // Noted inside the callback, the only place where the reporting thread can be seen.
        onMain = platform::DispatchQueue::isMainThread();
        error = e;
    });
    EXPECT_TRUE(runUntil([&] { return done; }, 10s));
    EXPECT_TRUE(onMain);
    return error;
}

// The marker keeps a missing file apart from an empty one, so a comparison that fails says which
// it was.
QByteArray contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<no file>";
    return file.readAll();
}

class CsvExportTest : public model_tests::DatabaseTest {
protected:
    void SetUp() override {
        // Dates in a fixed locale and zone, before anything reads the system's.
        qputenv("TZ", "UTC");
        // The C library takes up a changed TZ only with this call.
        tzset();
        // German dates contain a comma, as in "02.01.2021, 15:04:05", so the expected files also
        // show that the date column is quoted.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        model_tests::DatabaseTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    // The default locale belongs to the whole process; without this the German one would reach
    // tests that run later.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Each test gets a folder of its own, which is removed together with the fixture.
    QTemporaryDir dir;
};

} // namespace

TEST_F(CsvExportTest, AUserSourceGoesFromFilenameStraightToCaption) {
    auto anna = std::make_shared<User>();
    anna->setId("1001");
    anna->setUsername("anna");
    // Covers two rules at once: the inner quotes are doubled, and the accented letter and the
    // symbol are written as UTF-8 bytes.
    auto photo = post("101", "AAA", "He said \"hi\" at the Caf\u00E9 \u2615", utc(2021, 1, 2, 15, 4, 5), "GraphImage");
    auto video = post("102", "BBB", "line one\nline two", utc(2021, 3, 4, 5, 6, 7), "GraphVideo", true);
    // The file extension follows the video's address, giving 102.mov. Post 104 is a video without
    // an address and gets .mp4.
    video->setVideoUrl("https://cdn.example.org/v/102.mov");
    video->setVideoViews(345);
    // A post of several slides is listed as an .html file of kind Slides. Its empty caption is
    // still written as a pair of quotes.
    auto slides = post("103", "CCC", "", utc(2021, 12, 31, 23, 59, 59), "GraphSidecar");
    // An unknown type name leaves the decision to the video flag, so the kind is Video. The empty
    // code leaves the URL column empty, and the views that were not set read 0, where a photo's
    // column stays blank.
    auto odd = post("104", "", "no page, unknown kind", utc(2020, 2, 29, 0, 0, 0), "GraphWeird", true);
    // Without a type name and without the video flag the post counts as a photo.
    auto plainPhoto = post("105", "EEE", "untyped", utc(2020, 6, 1, 12, 0, 0), std::nullopt);
    // The export works on a stored source and fails for any other, so the user and the posts are
    // written first.
    ASSERT_TRUE(db->write([&] {
        db->add(anna);
        anna->media().append(std::vector<std::shared_ptr<Media>>{photo, video, slides, odd, plainPhoto});
    }));

    const QString file = path("anna.csv");
    EXPECT_FALSE(await([&](CsvCompletion done) { writeMediaCsv(file, *anna, done); }));
    // Comparing bytes fixes more than the values: the column order, plain line feeds, no byte
    // order mark, caption and date in quotes on every row, and a line feed after the last row.
    EXPECT_EQ(contents(file),
              QByteArray("Filename,Caption,Date,URL,Kind,Width,Height,Views,Likes,Comments,ID\n"
                         "101.jpg,\"He said \"\"hi\"\" at the Caf\xC3\xA9 \xE2\x98\x95\",\"02.01.2021, 15:04:05\","
                         "https://www.instagram.com/p/AAA/,Photo,640,800,,12,3,101\n"
                         "102.mov,\"line one\nline two\",\"04.03.2021, 05:06:07\",https://www.instagram.com/p/BBB/,"
                         "Video,640,800,345,12,3,102\n"
                         "103.html,\"\",\"31.12.2021, 23:59:59\",https://www.instagram.com/p/CCC/,Slides,640,800,,12,3,103\n"
                         "104.mp4,\"no page, unknown kind\",\"29.02.2020, 00:00:00\",,Video,640,800,0,12,3,104\n"
                         "105.jpg,\"untyped\",\"01.06.2020, 12:00:00\",https://www.instagram.com/p/EEE/,Photo,640,800,,12,"
                         "3,105\n"));
}

TEST_F(CsvExportTest, AHashtagSourceHasTheOwnerColumnsAndNoValueSplitsALine) {
    auto tag = std::make_shared<Hashtag>();
    tag->setName("sunset");
    auto first = post("201", "FFF", "one", utc(2022, 5, 6, 7, 8, 9), "GraphImage");
    first->setOwnerId("1001");
    // The Username column comes from this JSON, while User ID comes from the owner id set above.
    // The full name appears nowhere in the file.
    first->setOwnerJSON(R"({"username":"anna","full_name":"Anna"})");
    auto second = post("202", "GGG", "two", utc(2022, 5, 6, 7, 8, 10), "GraphImage");
    second->setOwnerId("1002");
    // The user name is normally written bare; the comma makes this one quoted.
    second->setOwnerJSON(R"({"username":"bruno, the second"})");
    auto third = post("203", "HHH", "three", utc(2022, 5, 6, 7, 8, 11), "GraphImage");
    third->setOwnerId("1003");
    // A number is not accepted as a user name. The column stays empty and the rest of the row is
    // kept.
    third->setOwnerJSON(R"({"username":42})");
    auto fourth = post("204", "JJJ", "four", utc(2022, 5, 6, 7, 8, 12), "GraphImage");
    fourth->setOwnerId("1004");
    // Text that cannot be parsed is treated the same way and does not make the export fail.
    fourth->setOwnerJSON("not json");
    ASSERT_TRUE(db->write([&] {
        db->add(tag);
        tag->media().append(std::vector<std::shared_ptr<Media>>{first, second, third, fourth});
    }));

    const QString file = path("sunset.csv");
    EXPECT_FALSE(await([&](CsvCompletion done) { writeMediaCsv(file, *tag, done); }));
    EXPECT_EQ(contents(file),
              QByteArray("Filename,User ID,Username,Caption,Date,URL,Kind,Width,Height,Views,Likes,Comments,ID\n"
                         "201.jpg,1001,anna,\"one\",\"06.05.2022, 07:08:09\",https://www.instagram.com/p/FFF/,Photo,640,"
                         "800,,12,3,201\n"
                         "202.jpg,1002,\"bruno, the second\",\"two\",\"06.05.2022, 07:08:10\",https://www.instagram.com/p/"
                         "GGG/,Photo,640,800,,12,3,202\n"
                         "203.jpg,1003,,\"three\",\"06.05.2022, 07:08:11\",https://www.instagram.com/p/HHH/,Photo,640,800,"
                         ",12,3,203\n"
                         "204.jpg,1004,,\"four\",\"06.05.2022, 07:08:12\",https://www.instagram.com/p/JJJ/,Photo,640,800,,"
                         "12,3,204\n"));
}

// No posts is a success, not an error: the file is created and holds the header line.
TEST_F(CsvExportTest, ASourceWithoutPostsGivesTheHeaderOnly) {
    auto anna = std::make_shared<User>();
    anna->setId("1001");
    ASSERT_TRUE(db->write([&] { db->add(anna); }));
    const QString file = path("empty.csv");
    EXPECT_FALSE(await([&](CsvCompletion done) { writeMediaCsv(file, *anna, done); }));
    EXPECT_EQ(contents(file), QByteArray("Filename,Caption,Date,URL,Kind,Width,Height,Views,Likes,Comments,ID\n"));
}

TEST_F(CsvExportTest, LikesAreQuotedWhereTheyWouldSplitALine) {
    std::vector<std::shared_ptr<Like>> likes;
    // The last user is spelled out as an empty shared pointer so that all three items have one
    // type for the loop. A like without a user gives no row.
    for (auto user : {person("2001", "fan001", "Fan \"One\"", "https://example.org/1.jpg"),
                      person("2002", "fan,002", "Two, Jr.", "https://example.org/2.jpg?a=1,2"), std::shared_ptr<User>()}) {
        auto like = std::make_shared<Like>();
        like->setUser(user);
        likes.push_back(like);
    }
    // A null entry in the list is skipped as well, so four entries end up as two rows.
    likes.push_back(nullptr);
    const QString file = path("likes.csv");
    EXPECT_FALSE(await([&](CsvCompletion done) { writeLikesCsv(file, likes, done); }));
    // Quotes appear only where a value needs them: fan001 stays bare, "fan,002" is quoted for its
    // comma, and Fan "One" becomes "Fan ""One""" with its inner quotes doubled.
    EXPECT_EQ(contents(file), QByteArray("ID,Username,Name,Picture URL\n"
                                         "2001,fan001,\"Fan \"\"One\"\"\",https://example.org/1.jpg\n"
                                         "2002,\"fan,002\",\"Two, Jr.\",\"https://example.org/2.jpg?a=1,2\"\n"));
}

TEST_F(CsvExportTest, CommentsKeepLineBreaksInsideTheirQuotedText) {
    std::vector<std::shared_ptr<Comment>> comments;
    auto first = std::make_shared<Comment>();
    first->setId("c1");
    first->setOwner(person("2001", "fan001", "Fan", "https://example.org/1.jpg"));
    // The carriage return and line feed must come out unchanged inside the quotes; a reader of the
    // file takes them as part of the value, not as the end of the row.
    first->setText("Nice\r\nshot, \"really\"");
    first->setDate(utc(2023, 11, 14, 22, 13, 20));
    comments.push_back(first);
    // A comment without an owner is left out of the file, even though it has an id and a text.
    auto orphan = std::make_shared<Comment>();
    orphan->setId("c2");
    orphan->setText("no owner");
    comments.push_back(orphan);
    // This one has an owner but no id. It is kept, and its row therefore begins with a comma.
    auto caption = std::make_shared<Comment>();
    caption->setOwner(person("1001", "anna", "Anna", "https://example.org/a.jpg"));
    caption->setText("Golden hour");
    caption->setDate(utc(2023, 11, 14, 22, 0, 0));
    comments.push_back(caption);

    const QString file = path("comments.csv");
    EXPECT_FALSE(await([&](CsvCompletion done) { writeCommentsCsv(file, comments, done); }));
    EXPECT_EQ(contents(file), QByteArray("ID,User ID,Username,Text,Date,Picture URL\n"
                                         "c1,2001,fan001,\"Nice\r\nshot, \"\"really\"\"\",\"14.11.2023, 22:13:20\","
                                         "https://example.org/1.jpg\n"
                                         ",1001,anna,\"Golden hour\",\"14.11.2023, 22:00:00\",https://example.org/a.jpg\n"));
}

TEST_F(CsvExportTest, EmptyListsGiveTheHeaderLineOnly) {
    EXPECT_FALSE(await([&](CsvCompletion done) { writeLikesCsv(path("l.csv"), {}, done); }));
    EXPECT_EQ(contents(path("l.csv")), QByteArray("ID,Username,Name,Picture URL\n"));
    EXPECT_FALSE(await([&](CsvCompletion done) { writeCommentsCsv(path("c.csv"), {}, done); }));
    EXPECT_EQ(contents(path("c.csv")), QByteArray("ID,User ID,Username,Text,Date,Picture URL\n"));
}

TEST_F(CsvExportTest, AnExistingFileIsReplacedWhole) {
    const QString file = path("likes.csv");
    {
        // The inner block closes the file, which flushes it, before the export replaces it.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Much longer than the 29 bytes of the new header line, so writing over the old file
        // without cutting it off would leave a tail of x behind.
        old.write(QByteArray(4096, 'x'));
    }
    EXPECT_FALSE(await([&](CsvCompletion done) { writeLikesCsv(file, {}, done); }));
    EXPECT_EQ(contents(file), QByteArray("ID,Username,Name,Picture URL\n"));
    // Hidden files are listed too, since a leftover temporary file could have a name that begins
    // with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"likes.csv"}) << "no temporary left";
}

TEST_F(CsvExportTest, AFileThatCannotBeWrittenIsReportedAndNotThere) {
    // A folder that is a regular file cannot hold the file, whatever the user's rights.
    const QString notAFolder = path("plain-file");
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QString file = notAFolder + "/out.csv";
    auto user = std::make_shared<User>();
    user->setId("1001");
    // The user has to be stored, or the posts writer would fail for that reason instead of the
    // path.
    ASSERT_TRUE(db->write([&] { db->add(user); }));

    // The three writers take different arguments, so each is wrapped to fit await and all go
    // through the same checks.
    const std::vector<std::pair<const char*, std::function<void(CsvCompletion)>>> writers{
        {"posts", [&](CsvCompletion done) { writeMediaCsv(file, *user, done); }},
        {"likes", [&](CsvCompletion done) { writeLikesCsv(file, {}, done); }},
        {"comments", [&](CsvCompletion done) { writeCommentsCsv(file, {}, done); }},
    };
    for (const auto& [name, start] : writers) {
        const auto error = await(start);
        ASSERT_TRUE(error) << name;
        // The message has to name the path that failed, not just say that something did.
        EXPECT_TRUE(error->contains(file)) << error->toStdString();
        EXPECT_FALSE(QFile::exists(file)) << name;
    }
    // The file standing in the folder's place must keep its content after all three attempts.
    EXPECT_EQ(contents(notAFolder), QByteArray("x"));
}

TEST_F(CsvExportTest, ASourceThatIsNoLongerStoredWritesNoFile) {
    auto stored = std::make_shared<Hashtag>();
    stored->setName("gone");
    ASSERT_TRUE(db->write([&] { db->add(stored); }));
    // Two ways of not being stored are covered: this hashtag was stored and then removed, the next
    // one never was. Both must report an error and leave no file.
    ASSERT_TRUE(db->write([&] { db->remove(stored); }));
    auto unstored = std::make_shared<Hashtag>();
    unstored->setName("never");
    // The casts give both pointers the base type that the loop variable needs.
    for (const MediaSource* source : {static_cast<MediaSource*>(stored.get()), static_cast<MediaSource*>(unstored.get())}) {
        const QString file = path("gone.csv");
        EXPECT_TRUE(await([&](CsvCompletion done) { writeMediaCsv(file, *source, done); }));
        EXPECT_FALSE(QFile::exists(file));
    }
}

TEST(MediumDateFormatterTest, WritesTheLocalesMediumStylesInTheGivenZone) {
    const QDateTime moment = utc(2021, 1, 2, 15, 4, 5);
    struct Case {
        QLocale locale;
        const char* zone;
        QString text;
    };
    // The moment is 15:04:05 in UTC. New York is five hours behind, giving 10:04:05; Berlin is one
    // ahead, giving 16:04:05; Tokyo is nine ahead, which passes midnight and moves the date to
    // January 3. The English text has a narrow no-break space before AM.
    const std::vector<Case> cases{
        {QLocale(QLocale::English, QLocale::UnitedStates), "America/New_York",
         QStringLiteral("Jan 2, 2021, 10:04:05\u202FAM")},
        {QLocale(QLocale::German, QLocale::Germany), "Europe/Berlin", QStringLiteral("02.01.2021, 16:04:05")},
        {QLocale(QLocale::French, QLocale::France), "UTC", QStringLiteral("2 janv. 2021, 15:04:05")},
        {QLocale(QLocale::Japanese, QLocale::Japan), "Asia/Tokyo", QStringLiteral("2021/01/03 0:04:05")},
    };
    for (const Case& c : cases) {
        const MediumDateFormatter formatter(c.locale, QTimeZone(c.zone));
        EXPECT_EQ(formatter.format(moment), c.text) << c.locale.name().toStdString();
    }
    // An invalid date gives an empty text rather than a placeholder.
    EXPECT_TRUE(MediumDateFormatter(QLocale(), QTimeZone("UTC")).format(QDateTime()).isEmpty());
}

// ---- The save panel --------------------------------------------------------------------------

namespace {

// Answers what a user would have chosen, on the thread a test picks; records what it was asked.
class ChoosingFileChooser : public CsvFileChooser {
public:
    // A missing answer stands for a cancelled panel and never calls back. An empty string is
    // different: it does call back, with an empty path.
    explicit ChoosingFileChooser(std::optional<QString> answer, bool fromOtherThread = false)
        : answer_(std::move(answer)), fromOtherThread_(fromOtherThread) {}
    void chooseCsvFile(const QString& defaultName, std::function<void(const QString&)> chosen) override {
        // Recorded before the answer is looked at, so a cancelled request is counted too.
        asked.push_back(defaultName);
        if (!answer_)
            return; // the user cancelled
        // The thread takes copies of the callback and the answer and is detached, so it does not
        // depend on this object still being alive.
        if (fromOtherThread_)
            std::thread([chosen, answer = *answer_] { chosen(answer); }).detach();
        else
            chosen(*answer_);
    }
    std::vector<QString> asked;

private:
    std::optional<QString> answer_;
    bool fromOtherThread_;
};

struct PanelResult {
    int calls = 0;
    QString path;
    bool onMain = false;
};

} // namespace

TEST(CsvSavePanelTest, TheChosenPathReachesTheCompletionOnMain) {
    // The chooser may answer on the calling thread or on another; the completion has to arrive on
    // the main thread either way.
    for (const bool otherThread : {false, true}) {
        auto chooser = std::make_shared<ChoosingFileChooser>("/tmp/x/likes.csv", otherThread);
        CsvFileChooser::setShared(chooser);
        PanelResult result;
        showCsvSavePanel("anna likes", [&](const QString& p) {
            ++result.calls;
            result.path = p;
            result.onMain = platform::DispatchQueue::isMainThread();
        });
        // An answer from another thread reaches the main one only while the event loop runs.
        EXPECT_TRUE(runUntil([&] { return result.calls > 0; }, 5s));
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.path, QString("/tmp/x/likes.csv"));
        EXPECT_TRUE(result.onMain);
        // The suggested name is handed to the chooser as given, with no extension added.
        EXPECT_EQ(chooser->asked, std::vector<QString>{"anna likes"});
    }
    CsvFileChooser::setShared(nullptr);
}

TEST(CsvSavePanelTest, CancelOrNoChooserCallsNothing) {
    int calls = 0;
    auto count = [&](const QString&) { ++calls; };
    CsvFileChooser::setShared(nullptr);
    showCsvSavePanel("name", count);
    auto cancelling = std::make_shared<ChoosingFileChooser>(std::nullopt);
    CsvFileChooser::setShared(cancelling);
    showCsvSavePanel("name", count);
    // An empty path is treated like a cancel, although this chooser does call back.
    CsvFileChooser::setShared(std::make_shared<ChoosingFileChooser>(QString()));
    showCsvSavePanel("name", count);
    // A completion could still be on its way through the event loop, so the loop runs for a while
    // before the count is checked.
    runFor(100ms);
    EXPECT_EQ(calls, 0);
    // Shows that the chooser really was asked, so the zero above is not due to a panel that never
    // opened.
    EXPECT_EQ(cancelling->asked.size(), 1u);
    CsvFileChooser::setShared(nullptr);
}
