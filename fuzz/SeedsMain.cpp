// Writes the seed bodies of the fuzz targets: the fake service's answers of each kind, as the app
// would receive them, into fuzz/corpus/<target>/. Run by hand when the answers change.
#include "support/FakeDataSet.h"
#include "support/FakeService.h"

#include <httplib.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <string>

using namespace testing_support;

namespace {

// Counts the files written in full, for the closing line of main.
int written = 0;

// Writes one answer to <folder>/<target>/fake-<name>.json, so target "search" and name "an" give
// search/fake-an.json. A failed request is reported and skipped, and the run goes on with the next
// seed.
void save(const QString& folder, const std::string& target, const std::string& name, const httplib::Result& result) {
    // A result that tests false holds no response at all, so its status must not be read; -1 is
    // printed instead.
    if (!result || result->status != 200 || result->body.empty()) {
        std::fprintf(stderr, "no answer for %s/%s (%d)\n", target.c_str(), name.c_str(), result ? result->status : -1);
        return;
    }
    QDir().mkpath(folder + "/" + QString::fromStdString(target));
    QFile file(folder + "/" + QString::fromStdString(target + "/fake-" + name + ".json"));
    // A short write does not count, so the total can be lower than the number of files present.
    if (file.open(QIODevice::WriteOnly) && file.write(result->body.data(), qint64(result->body.size())) == qint64(result->body.size()))
        ++written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    FakeService service;
    FakeDataSet::populate(service);
    // The session comes first because its two ids make up the cookie sent with the requests below.
    const FakeSession session = service.signIn(FakeDataSet::viewerId);
    httplib::Client client("127.0.0.1", service.port());
    const httplib::Headers web{{"Cookie", "sessionid=" + session.sessionId + "; ds_user_id=" + session.userId}};
    // The mobile headers are the web cookie plus a user agent; the /api/v1 requests use them.
    httplib::Headers mobile = web;
    mobile.emplace("User-Agent", std::string(kFakeMobileUserAgentPrefix) + "1.0 fuzz seeds");

    // The query hash selects the kind of answer and variables carries its JSON arguments as a
    // query parameter.
    auto graphql = [&](const char* hash, const std::string& variables) {
        return client.Get("/graphql/query/", {{"query_hash", hash}, {"variables", variables}}, web);
    };
    // Asks for one post of the user and takes its shortcode, which the likes, comments and
    // post_details requests need. With no edges the code is empty.
    const std::string code = [&] {
        auto details = graphql(fake_query_hash::userPosts, std::string(R"({"id":")") + FakeDataSet::annaId + R"(","first":1})");
        auto parsed = nlohmann::json::parse(details ? details->body : std::string(), nullptr, false);
        const auto* edges = &parsed["data"]["user"]["edge_owner_to_timeline_media"]["edges"];
        return edges->is_array() && !edges->empty() ? (*edges)[0]["node"]["shortcode"].get<std::string>() : std::string();
    }();

    // Two page seeds, told apart by the user's id in the file name, each asking for up to 50
    // posts.
    for (const char* user : {FakeDataSet::annaId, FakeDataSet::brunoId})
        save(folder, "post_page", std::string("user") + user,
             graphql(fake_query_hash::userPosts, std::string(R"({"id":")") + user + R"(","first":50})"));
    save(folder, "info_user", "anna", client.Get(std::string("/api/v1/users/") + FakeDataSet::annaId + "/info/", mobile));
    save(folder, "info_user", "clara", client.Get(std::string("/api/v1/users/") + FakeDataSet::claraId + "/info/", mobile));
    save(folder, "info_hashtag", "sunset", client.Get(std::string("/api/v1/tags/") + FakeDataSet::hashtagName + "/info/", mobile));
    save(folder, "info_location", "lisbon", client.Get(std::string("/api/v1/locations/") + FakeDataSet::locationId + "/info/", mobile));
    save(folder, "search", "an", client.Get("/web/search/topsearch/", {{"context", "blended"}, {"query", "an"}}, web));
    save(folder, "search", "sunset", client.Get("/web/search/topsearch/", {{"context", "blended"}, {"query", "sunset"}}, web));
    save(folder, "relations", "followers",
         graphql(fake_query_hash::followers, std::string(R"({"id":")") + FakeDataSet::annaId + R"(","first":50})"));
    // The shortcode is spliced into the JSON between two raw strings, without escaping.
    save(folder, "likes", "newest", graphql(fake_query_hash::likes, R"({"shortcode":")" + code + R"(","first":50})"));
    save(folder, "comments", "newest", graphql(fake_query_hash::comments, R"({"shortcode":")" + code + R"(","first":50})"));
    save(folder, "post_details", "newest", client.Get("/p/" + code + "/", {{"__a", "1"}}, web));
    // The exit code is 0 even when some seeds failed, so this count and the error lines tell
    // whether the set is complete.
    std::printf("%d seeds written\n", written);
    return 0;
}
