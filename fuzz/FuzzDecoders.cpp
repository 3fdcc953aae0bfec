/*
 * Decodes one input as the named kind of answer, reads it in two ways that must agree, and stores
 * the result in a temporary database. decodeAndStore wraps the bytes in a response with status 200
 * and picks the decoder; the helpers go through decodeBothWays, and those that store do so after
 * both readings agreed. The Environment is built at the first input and shared by the later ones,
 * so an input can meet records left by earlier ones until tidy removes the posts.
 */
#include "FuzzDecoders.h"

#include "model/CommentsResponse.h"
#include "model/DatabaseConfiguration.h"
#include "model/LikesResponse.h"
#include "model/Media.h"
#include "model/MediaResponse.h"
#include "model/RelationsResponse.h"
#include "model/SearchItem.h"
#include "model/SearchResponse.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "model/UserNode.h"

#include "platform/HttpResponseSerializer.h"
#include "service/PostPage.h"
#include "store/Database.h"
#include "store/RecordHelpers.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

namespace {

// One throw-away home, application object and database for the whole run.
struct Environment {
    QTemporaryDir home;
    std::shared_ptr<store::Database> db;
    std::shared_ptr<User> owner; // the stored source pages are merged into
    int inputs = 0;

    // The variables are set before the database opens, so that paths taken from them fall inside
    // the temporary home. The application object also exists by then.
    Environment() {
        // Each variable gets its own folder under the home, named after it in lower case:
        // XDG_DATA_HOME becomes <home>/xdg_data_home.
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(var, (home.path() + QLatin1Char('/') + QString::fromLatin1(var).toLower()).toLocal8Bit());
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("VISTREL_KEYRING", "off");
        // QCoreApplication keeps references to argc and argv, so they are static and outlive this
        // constructor.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        QCoreApplication::setApplicationName(QStringLiteral("com.quennet.vistrel.fuzz"));
        new QCoreApplication(argc, argv);
        QString error;
        db = DatabaseConfiguration::openDefault(&error);
        if (!db) {
            std::fprintf(stderr, "fuzz: no database: %s\n", error.toUtf8().constData());
            std::abort();
        }
        db->write([&] { owner = db->create<User>({{"id", QStringLiteral("1")}, {"username", QStringLiteral("owner")}}); });
    }

    // Keeps the database small over millions of inputs.
    void tidy() {
        // The counter rises first: inputs 1 to 499 return here, and input 500 clears, then input
        // 1000.
        if (++inputs % 500 != 0)
            return;
        // The owner's list is emptied before the posts are removed, both in one write. Only posts
        // go; the owner itself and other stored records stay.
        db->write([&] {
            owner->media().removeAll();
            db->remove(db->objects<Media>());
        });
    }
};

// Built on first use and never deleted, so the database and the application object are not torn
// down among the static destructors at exit.
Environment& environment() {
    static auto* e = new Environment;
    return *e;
}

// Both readings of the body must give the same outcome.
template <class T, class Map>
platform::Decoded<T> decodeBothWays(const platform::HttpResponse& response, std::string_view keyPath, const Map& map) {
    // The two calls differ only in the lambda's parameter: the first takes whatever object type it
    // is given, the second only platform::Json, and this selects the reading.
    auto fast = platform::decodeRecord<T>(response, keyPath, [&](const auto& object) { return map(object); });
    auto slow = platform::decodeRecord<T>(response, keyPath, [&](const platform::Json& object) { return map(object); });
    // Agreement means the same error code, the same message and a value in both or in neither. The
    // fields of two values are not compared.
    if (fast.error.code != slow.error.code || (fast.value == nullptr) != (slow.value == nullptr) ||
        fast.error.message != slow.error.message) {
        std::fprintf(stderr, "fuzz: the readings disagree: %d \"%s\" against %d \"%s\"\n", fast.error.code,
                     fast.error.message.toUtf8().constData(), slow.error.code, slow.error.message.toUtf8().constData());
        std::abort();
    }
    // The first reading is the one that callers go on to store.
    return fast;
}

// Call it inside a write. A record with no key, or an empty one, is dropped, because storing with
// an update policy relies on the key.
void storeIfKeyed(store::Database& db, const std::shared_ptr<store::Object>& record) {
    const auto key = store::primaryKeyValue(record);
    if (key && !key->isEmpty())
        db.add(record, store::UpdatePolicy::All);
}

void postPage(Environment& env, const platform::HttpResponse& response, bool reset) {
    const SourceKind& kind = User::sourceKind();
    const auto page = decodeBothWays<MediaResponse>(response, kind.mediaResponseKeypath(),
                                                    [](const auto& o) { return MediaResponse::jsonMapping().map(o); });
    if (page.value)
        env.db->write([&] { post_page::merge(*env.db, *env.owner, *page.value, reset); });
}

// kind is used without a test, so className must be one that SourceKind knows. A kind without an
// info key path is decoded with an empty path.
void info(Environment& env, const platform::HttpResponse& response, const char* className) {
    const SourceKind* kind = SourceKind::forClassName(QString::fromLatin1(className));
    const auto source = decodeBothWays<MediaSource>(response, kind->infoKeyPath().value_or(std::string()),
                                                    [&](const auto& o) { return kind->map(o); });
    if (source.value)
        env.db->write([&] { storeIfKeyed(*env.db, source.value); });
}

// Opens no write of its own, unlike the storing helpers here, and calls storedMediaSource for each
// item of the answer.
void search(const platform::HttpResponse& response) {
    const auto answer = decodeBothWays<SearchResponse>(response, "", [](const auto& o) { return SearchResponse::jsonMapping().map(o); });
    if (answer.value)
        for (const auto& item : answer.value->items())
            item->storedMediaSource(); // picking stores the source
}

// Nodes may be null or lack a user and are passed over; the rest of the page is stored in one
// write.
void relations(Environment& env, const platform::HttpResponse& response) {
    const auto page = decodeBothWays<RelationsResponse>(response, "data.user.edge_followed_by",
                                                        [](const auto& o) { return RelationsResponse::jsonMapping().map(o); });
    if (page.value)
        env.db->write([&] {
            for (const auto& node : page.value->nodes())
                if (node && node->user())
                    storeIfKeyed(*env.db, node->user());
        });
}

void postDetails(Environment& env, const platform::HttpResponse& response) {
    const auto post = decodeBothWays<Media>(response, "graphql.shortcode_media", [](const auto& o) { return Media::jsonMapping().map(o); });
    if (post.value)
        env.db->write([&] { storeIfKeyed(*env.db, post.value); });
}

} // namespace

// The bytes are copied with their length, so zero bytes inside them are kept and size 0 gives an
// empty body. For post_page the length also chooses reset: 812 bytes merge with reset true, 813
// with false. An unknown target aborts at once.
int decodeAndStore(std::string_view target, const uint8_t* data, size_t size) {
    Environment& env = environment();
    platform::HttpResponse response;
    response.status = 200;
    response.body = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    if (target == "post_page")
        postPage(env, response, size % 2 == 0);
    else if (target == "info_user")
        info(env, response, "User");
    else if (target == "info_hashtag")
        info(env, response, "Hashtag");
    else if (target == "info_location")
        info(env, response, "Location");
    else if (target == "search")
        search(response);
    else if (target == "relations")
        relations(env, response);
    else if (target == "likes")
        decodeBothWays<LikesResponse>(response, "data.shortcode_media.edge_liked_by",
                                      [](const auto& o) { return LikesResponse::jsonMapping().map(o); });
    else if (target == "comments")
        decodeBothWays<CommentsResponse>(response, "data.shortcode_media.edge_media_to_comment",
                                         [](const auto& o) { return CommentsResponse::jsonMapping().map(o); });
    else if (target == "post_details")
        postDetails(env, response);
    else
        std::abort();
    env.tidy();
    return 0;
}

} // namespace fuzz
