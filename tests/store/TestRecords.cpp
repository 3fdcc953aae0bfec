/*
 * Describes the test classes to the store and gives the tests helpers for files, child processes
 * and lists of ids. Each schema is a function-local static built on its first call, so the
 * pointers allClasses collects for a configuration stay good while the tests run. Records read and
 * write values by enum position, so the properties here must stand in the order of the enums in
 * the header.
 */
#include "TestRecords.h"

#include <QStandardPaths>

#include <sys/wait.h>
#include <unistd.h>

using namespace store;

namespace storetest {

const ClassSchema& Post::schema() {
    static const ClassSchema s{
        "Post",
        "id",
        {props::text("id", {}, true), props::text("caption"), props::date("date", true, true), props::integer("likes"),
         props::boolean("isVideo"), props::real("score"), props::optionalText("typename"), props::inverse("users", "User", "posts"),
         props::inverse("tags", "Tag", "posts")},
        [] { return std::make_shared<Post>(); },
        {}};
    return s;
}

// Returned by value, so User and Tag can append to their own copy. The six entries take positions
// 0 to 5, and BaseCount, 6, is where the first added one lands.
std::vector<PropertySchema> Source::baseProperties() {
    return {props::text("id", {}, true), props::integer("count"), props::boolean("selected"), props::list("posts", "Post"),
            props::optionalText("cursor"), props::optionalDate("lastUpdate")};
}

const ClassSchema& Source::schema() {
    // Source has no objectSchema of its own, so the factory makes a SourceRecord.
    static const ClassSchema s{"Source", "id", baseProperties(), [] { return std::make_shared<SourceRecord>(); }, {}};
    return s;
}

const ClassSchema& User::schema() {
    static const ClassSchema s = [] {
        auto p = baseProperties();
        p.push_back(props::text("username", {}, true));
        p.push_back(props::link("followers", "Followers"));
        p.push_back(props::inverse("followerLists", "Followers", "users"));
        return ClassSchema{"User", "id", p, [] { return std::make_shared<User>(); }, {{"displayTitle", {"username"}}}};
    }();
    return s;
}

const ClassSchema& Tag::schema() {
    static const ClassSchema s = [] {
        auto p = baseProperties();
        p.push_back(props::text("name", {}, true));
        return ClassSchema{"Tag", "name", p, [] { return std::make_shared<Tag>(); }, {}};
    }();
    return s;
}

const ClassSchema& Followers::schema() {
    static const ClassSchema s{"Followers",
                               "",
                               {props::list("users", "User"), props::boolean("hasNext", true), props::optionalText("cursor"),
                                props::inverse("owner", "User", "followers")},
                               [] { return std::make_shared<Followers>(); },
                               {}};
    return s;
}

std::vector<const ClassSchema*> allClasses() {
    return {&Post::schema(), &Source::schema(), &User::schema(), &Tag::schema(), &Followers::schema()};
}

QString dbPath(const QString& name) { return QDir::homePath() + QStringLiteral("/store/") + name + QStringLiteral(".sqlite"); }

Configuration configuration(const QString& name, quint64 version) {
    Configuration c;
    c.path = dbPath(name);
    c.schemaVersion = version;
    c.classes = allClasses();
    return c;
}

int runInChild(const std::function<int()>& fn) {
    // Text still buffered would be copied into the child by fork and could come out twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = fn();
        } catch (...) {
            // An exception must not unwind out of this branch, or the child would carry on as a
            // second test run.
            code = 2;
        }
        // Leaves without running exit handlers or static destructors, which would act on state
        // copied from the parent.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal answers 128 plus the signal's number, so an abort (6) gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<QString> idsOf(const List<Post>& list) {
    std::vector<QString> out;
    for (auto p : list)
        out.push_back(p->id());
    return out;
}

std::vector<QString> idsOf(const Results<Post>& results) {
    std::vector<QString> out;
    for (auto p : results)
        out.push_back(p->id());
    return out;
}

} // namespace storetest
