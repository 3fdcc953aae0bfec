#pragma once

// Small record classes of the store tests' own: a post, a source hierarchy whose kinds hold
// lists of posts, and a followers list with inverse links both ways.
#include "store/Database.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>

namespace storetest {

class User;
class Followers;

class Post : public store::Object {
public:
    enum Property { Id, Caption, Date, Likes, IsVideo, Score, Typename, Users, Tags };
    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }

    static std::shared_ptr<Post> make(const QString& id, const QString& caption = QString()) {
        auto p = std::make_shared<Post>();
        p->setId(id);
        p->setCaption(caption);
        return p;
    }

    QString id() const { return text(Id); }
    void setId(const QString& v) { setValue(Id, v); }
    QString caption() const { return text(Caption); }
    void setCaption(const QString& v) { setValue(Caption, v); }
    QDateTime date() const { return store::Object::date(Date); }
    qint64 likes() const { return integer(Likes); }
    void setLikes(qint64 v) { setValue(Likes, v); }
    bool isVideo() const { return boolean(IsVideo); }
    double score() const { return real(Score); }
    std::optional<QString> typeName() const { return optionalText(Typename); }
    store::Results<User> users() const;
};

// The abstract base of the source kinds: every kind's table starts with these properties.
class Source : public store::Object {
public:
    enum Property { Id, Count, Selected, Posts, Cursor, LastUpdate, BaseCount };
    static const store::ClassSchema& schema();
    static std::vector<store::PropertySchema> baseProperties();

    QString id() const { return text(Id); }
    qint64 count() const { return integer(Count); }
    bool selected() const { return boolean(Selected); }
    void setSelected(bool v) { setValue(Selected, v); }
    store::List<Post> posts() const { return list<Post>(Posts); }
    std::optional<QString> cursor() const { return optionalText(Cursor); }
};

class User : public Source {
public:
    enum Property { Username = BaseCount, FollowersLink, FollowerLists };
    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }

    static std::shared_ptr<User> make(const QString& id, const QString& username = QString()) {
        auto u = std::make_shared<User>();
        u->setValue(Id, id);
        u->setValue(Username, username);
        return u;
    }
    QString username() const { return text(Username); }
    std::shared_ptr<Followers> followers() const;
    store::Results<Followers> followerLists() const;
};

class Tag : public Source {
public:
    enum Property { Name = BaseCount };
    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
    QString name() const { return text(Name); }
};

class Followers : public store::Object {
public:
    enum Property { Users, HasNext, Cursor, Owner };
    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
    store::List<User> users() const { return list<User>(Users); }
    bool hasNext() const { return boolean(HasNext); }
    store::Results<User> owner() const { return inverse<User>(Owner); }
};

// A plain abstract-base record made only for the schema; never instantiated by tests.
class SourceRecord : public Source {
public:
    const store::ClassSchema& objectSchema() const override { return Source::schema(); }
};

inline store::Results<User> Post::users() const { return inverse<User>(Users); }
inline std::shared_ptr<Followers> User::followers() const { return link<Followers>(FollowersLink); }
inline store::Results<Followers> User::followerLists() const { return inverse<Followers>(FollowerLists); }

std::vector<const store::ClassSchema*> allClasses();
// A configuration of the test classes on a fresh file under the test's home.
store::Configuration configuration(const QString& name, quint64 version = 1);
QString dbPath(const QString& name);

// Runs fn in a child process (fork, no exec) and answers its exit code; the parent's handles
// and first-open state are untouched, so the parent's next open of a file is its first.
int runInChild(const std::function<int()>& fn);

std::vector<QString> idsOf(const store::List<Post>& list);
std::vector<QString> idsOf(const store::Results<Post>& results);

} // namespace storetest
