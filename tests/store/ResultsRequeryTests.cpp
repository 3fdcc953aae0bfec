// When observed results run their query again after a commit: only when the commit changed a
// property the query filters or sorts on, or a row of its class came or went. Modifications are
// told either way.
#include "TestRecords.h"

#include "platform/DispatchQueue.h"
#include "store/detail/ResultsState.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace store;
using namespace storetest;
using testing_support::runUntil;

namespace {

// Puts a change into one string so a case can state it whole: del[0] ins[2] mod[] for one row gone
// from index 0 and one come in at 2. An empty list still prints its brackets.
std::string describe(const CollectionChange& c) {
    std::ostringstream out;
    auto list = [&](const char* name, const std::vector<size_t>& v) {
        out << name << "[";
        for (size_t i = 0; i < v.size(); ++i)
            out << (i ? "," : "") << v[i];
        out << "]";
    };
    list("del", c.deletions);
    list(" ins", c.insertions);
    list(" mod", c.modifications);
    return out.str();
}

class ResultsRequery : public ::testing::Test {
protected:
    void SetUp() override {
        config = storetest::configuration(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        db = Database::open(config);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->write([&] {
            for (const char* name : {"anna", "bruno", "clara"}) {
                auto u = User::make(name, name);
                u->setSelected(true);
                db->add(u);
            }
            // Left unselected, so the filter passes this user over until a case selects it.
            db->add(User::make("zoe", "zoe"));
        }));
    }
    // On another handle, as the background writers do; the main handle then refreshes.
    void elsewhere(const std::function<void(Database&)>& block) {
        // The handle is opened and used on the queue, and the commit has to be finished before the
        // main handle refreshes, hence sync.
        queue.sync([&] {
            auto bg = Database::open(config);
            ASSERT_TRUE(bg);
            ASSERT_TRUE(bg->write([&] { block(*bg); }));
        });
        db->refresh();
    }

    Configuration config;
    std::shared_ptr<Database> db;
    platform::DispatchQueue queue{"store.tests.requery"};
};

} // namespace

TEST_F(ResultsRequery, RunsOnlyWhenAFilteredOrSortedPropertyOrTheRowsChanged) {
    auto listed = db->objects<User>().where(q::eq("selected", true)).sorted("username");
    std::vector<std::string> told;
    bool initial = false;
    auto token = listed.observe([&](const CollectionChange& c) {
        if (c.initial)
            initial = true;
        else
            told.push_back(describe(c));
    });
    // The first query has to be over before the cases count runs, or it could be counted as
    // theirs.
    ASSERT_TRUE(runUntil([&] { return initial; }));
    ASSERT_EQ(listed.size(), 3u);
    // Takes the handle as a parameter, so a record is looked up on the handle whose write changes
    // it.
    const auto user = [](Database& d, const char* id) { return d.find<User>(QString::fromLatin1(id)); };

    struct Case {
        const char* name;
        std::function<void(Database&)> change;
        bool runsQuery;
        std::string told; // empty: no call
        std::vector<std::string> order;
    };
    // The cases run in order on one database, each starting from the rows the last one left.
    // Deletions are indexes into the old order, insertions into the new: renaming anna to dora
    // turns anna, bruno, clara into bruno, clara, dora, so del[0] and ins[2]. The new yan is not
    // selected, so the query runs, finds the same rows and nothing is told.
    const Case cases[] = {
        {"a count of a listed user", [&](Database& d) { user(d, "bruno")->setValue(Source::Count, 7); }, false,
         "del[] ins[] mod[1]", {"anna", "bruno", "clara"}},
        {"a count of an unlisted user", [&](Database& d) { user(d, "zoe")->setValue(Source::Count, 7); }, false, "",
         {"anna", "bruno", "clara"}},
        {"the sorted name", [&](Database& d) { user(d, "anna")->setValue(User::Username, "dora"); }, true,
         "del[0] ins[2] mod[]", {"bruno", "clara", "dora"}},
        {"the filtered flag", [&](Database& d) { user(d, "zoe")->setSelected(true); }, true, "del[] ins[3] mod[]",
         {"bruno", "clara", "dora", "zoe"}},
        {"an unlisted row inserted", [&](Database& d) { d.add(User::make("yan", "yan")); }, true, "",
         {"bruno", "clara", "dora", "zoe"}},
        {"a listed row deleted", [&](Database& d) { d.remove(user(d, "clara")); }, true, "del[1] ins[] mod[]",
         {"bruno", "dora", "zoe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool own : {false, true}) {
            SCOPED_TRACE(own ? "own commit" : "another handle's commit");
            // A second round could not repeat them: clara, for one, would already be gone. The
            // count changes do repeat, writing 7 over 7, and still expect the same outcome.
            if (own && c.runsQuery)
                continue; // each of those changes happens once
            told.clear();
            // The counter runs on across cases, so only its growth over this commit is compared.
            // It is read again before the rows are, which keeps a query run by reading them out of
            // the count.
            const auto before = listed.base().state()->evaluations();
            if (own)
                ASSERT_TRUE(db->write([&] { c.change(*db); }));
            else
                elsewhere(c.change);
            EXPECT_EQ(listed.base().state()->evaluations() - before, c.runsQuery ? 1u : 0u);
            EXPECT_EQ(told, c.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.told});
            std::vector<std::string> order;
            for (size_t i = 0; i < listed.size(); ++i)
                order.push_back(listed.at(i)->username().toStdString());
            EXPECT_EQ(order, c.order);
        }
    }
    EXPECT_EQ(user(*db, "bruno")->count(), 7);
}

TEST_F(ResultsRequery, PlainResultsKeepTheirRowsButQueriesReadingOtherClassesRun) {
    auto all = db->objects<User>();
    auto token = all.observe([](const CollectionChange&) {});
    // Waits for the first run, so that the count taken next is a settled starting point.
    ASSERT_TRUE(runUntil([&] { return all.base().state()->evaluations() > 0; }));
    const auto before = all.base().state()->evaluations();
    elsewhere([](Database& d) { d.find<User>(QStringLiteral("anna"))->setValue(Source::Count, 3); });
    EXPECT_EQ(all.base().state()->evaluations(), before) << "no filter, no sort: the rows stand";

    // This filter reaches from posts into users. The database holds no posts, so there are no rows
    // to compare and the run counter is what tells.
    auto posts = db->objects<Post>().where(q::any("users", q::eq("selected", true)));
    auto postToken = posts.observe([](const CollectionChange&) {});
    ASSERT_TRUE(runUntil([&] { return posts.base().state()->evaluations() > 0; }));
    const auto postsBefore = posts.base().state()->evaluations();
    // The posts of listed users read the users: a change of a user's count runs the query.
    elsewhere([](Database& d) { d.find<User>(QStringLiteral("anna"))->setValue(Source::Count, 4); });
    // One more run, although the filter names selected and the commit changed count: a change in
    // the other class is enough.
    EXPECT_EQ(posts.base().state()->evaluations(), postsBefore + 1);
}
