/*
 * Maps JSON objects to records through tables of rules and checks two results: the filled record
 * and the property names reported through Given. The central test walks a table of cases; each
 * maps its text with recordMapping, which hands nested objects and lists to childMapping, and
 * compares the outcome with a default record changed by the case's own function. Both records are
 * turned into text by describe before they are compared. The tests after it build small mappings
 * of their own for checks, included base rules, factories and member function setters, or call
 * find directly on key paths. The two shared mappings are built on first use and only read from
 * then on, so the tests can run in any order.
 */
#include "platform/JsonMap.h"
#include "platform/StringTransform.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using platform::Json;
using namespace platform::jsonmap;

namespace {

// The defaults show which keys a child's JSON had: {"name":"a"} gives {a,-1}, because n was never
// written.
struct Child {
    QString name = QStringLiteral("child");
    qint64 n = -1;
};

// Kept in UTC so that describe prints the same text in any time zone: 1000 seconds is
// 1970-01-01T00:16:40.000Z.
const QDateTime presetDate = QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc());

// A record with one property of every kind the rules know, each with a default that no case's JSON
// produces, so "unchanged" is visible.
struct Record {
    QString text = QStringLiteral("default");
    QString caption = QStringLiteral("nocaption");
    // A JSON false leaves this looking untouched, so the case for it relies on Given to show that
    // the rule ran. The same holds for child, which starts null.
    bool flag = false;
    double real = 1.5;
    qint64 integer = 7;
    // Starts filled, so that a null in the JSON, which clears it, can be told from an absent key,
    // which leaves "preset".
    std::optional<QString> optText = QStringLiteral("preset");
    QDateTime date = presetDate;
    QString id = QStringLiteral("noid");
    std::optional<QString> code = QStringLiteral("precode");
    std::shared_ptr<Child> child;
    // One element is there from the start, so a list left alone, a list emptied and a list
    // replaced all look different.
    std::vector<std::shared_ptr<Child>> children{std::make_shared<Child>(Child{QStringLiteral("kept"), 0})};

    // These two setters are given to the mapping as member function pointers, while the other
    // properties use lambdas, so both forms run through the same table.
    void setText(const QString& value) { text = value; }
    void setOptText(std::optional<QString> value) { optText = std::move(value); }
};

// Prints the contents, since comparing shared pointers would compare addresses and two equal
// children would differ.
QString describe(const std::shared_ptr<Child>& c) {
    return c ? QStringLiteral("{%1,%2}").arg(c->name).arg(c->n) : QStringLiteral("none");
}

QString describe(const Record& r) {
    QStringList children;
    for (const auto& c : r.children)
        children << describe(c);
    return QStringLiteral("text=%1 caption=%2 flag=%3 real=%4 integer=%5 optText=%6 date=%7 id=%8 code=%9 child=%10 children=[%11]")
        .arg(r.text, r.caption, r.flag ? QStringLiteral("true") : QStringLiteral("false"), QString::number(r.real))
        .arg(r.integer)
        .arg(r.optText.value_or(QStringLiteral("<none>")), r.date.toUTC().toString(Qt::ISODateWithMs), r.id,
             r.code.value_or(QStringLiteral("<none>")), describe(r.child), children.join(','));
}

// The check looks for the key alone and not at its value, so "refuse":true and "refuse":1 both
// give no child. Being a function static, the mapping is ready whenever recordMapping asks for it,
// whatever the initialization order.
const Mapping<Child>& childMapping() {
    static const Mapping<Child> mapping = Mapping<Child>()
        .check([](const Json& object) { return !object.contains("refuse"); })
        .text("name", "name", [](Child& c, const QString& v) { c.name = v; })
        .integer("n", "n", [](Child& c, qint64 v) { c.n = v; });
    return mapping;
}

// The order of the rules matters where two of them write one property. "alt.text" comes after
// "text" and "second.count" after "integer", so the later path wins when it is present and the
// earlier value stays when it is absent.
const Mapping<Record>& recordMapping() {
    // The last argument of transform decides what happens when the transform yields nothing. With
    // false the setter is not called, which is why the one for id may dereference its optional;
    // with true the setter for code receives the empty optional and clears the property. So
    // {"id":null,"code":null} keeps "noid" but empties code.
    static const Mapping<Record> mapping = Mapping<Record>()
        .text("text", "text", &Record::setText)
        .text("alt.text", "text", &Record::setText)
        .text("edges.0.node.text", "caption", [](Record& r, const QString& v) { r.caption = v; })
        .boolean("flag", "flag", [](Record& r, bool v) { r.flag = v; })
        .real("real", "real", [](Record& r, double v) { r.real = v; })
        .integer("integer", "integer", [](Record& r, qint64 v) { r.integer = v; })
        .integer("second.count", "integer", [](Record& r, qint64 v) { r.integer = v; })
        .optionalText("opt", "optText", &Record::setOptText)
        .date("date", "date", [](Record& r, const QDateTime& v) { r.date = v; })
        .transform("id", "id", &StringTransform::fromJSON,
                   [](Record& r, std::optional<QString> v) { r.id = *v; }, false)
        .transform("code", "code", [](const Json& v) { return StringTransform::fromJSON(&v); },
                   [](Record& r, std::optional<QString> v) { r.code = std::move(v); }, true)
        .nested("child", "child", childMapping(), [](Record& r, std::shared_ptr<Child> c) { r.child = std::move(c); })
        .list("children", "children", childMapping(),
              [](Record& r, std::vector<std::shared_ptr<Child>> c) { r.children = std::move(c); });
    return mapping;
}

// The default for n equals the one in Child, so child("a") stands for an element whose JSON has no
// "n".
std::shared_ptr<Child> child(const char* name, qint64 n = -1) { return std::make_shared<Child>(Child{name, n}); }

struct Case {
    const char* what;
    const char* json;
    std::function<void(Record&)> expect; // turns a default record into the expected one
    // Holds property names, not JSON keys: the key "opt" is reported as optText. A name belongs
    // here when the rule accepted the value, even if the record ends up looking the same.
    Given given;
};

// Kinds differ in how they treat an unsuitable value. Text, boolean, real and date keep what was
// there and report nothing; integer becomes 0, optional text becomes none and a nested record
// becomes null, and these are reported as given. A list is all or nothing for elements that are
// not objects, while elements refused by the child's check are just dropped. The integer
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so reading it by way of a double would
// be off by one.
const Case cases[] = {
    {"empty object leaves every default", "{}", [](Record&) {}, {}},
    {"values of the right type", R"({"text":"t","flag":true,"real":2.25,"integer":42,"opt":"o","date":1500000000,
        "id":123,"code":"c","child":{"name":"k","n":3},"children":[{"name":"a"},{"name":"b","n":2}]})",
     [](Record& r) {
         r.text = "t"; r.flag = true; r.real = 2.25; r.integer = 42; r.optText = "o";
         // The JSON has the number 123 for id; the transform turns it into digits, hence a text
         // here.
         r.date = QDateTime::fromSecsSinceEpoch(1500000000, QTimeZone::utc()); r.id = "123"; r.code = "c";
         // The first list element has no "n" and keeps -1, the second brings its own 2.
         r.child = child("k", 3); r.children = {child("a"), child("b", 2)};
     },
     {"text", "flag", "real", "integer", "optText", "date", "id", "code", "child", "children"}},
    {"null: plain kinds unchanged, integer 0, optionals none, nested none, list unchanged",
     R"({"text":null,"flag":null,"real":null,"integer":null,"opt":null,"date":null,"id":null,"code":null,
         "child":null,"children":null})",
     [](Record& r) { r.integer = 0; r.optText = std::nullopt; r.code = std::nullopt; r.child = nullptr; },
     {"integer", "optText", "code", "child"}},
    {"wrong types", R"({"text":5,"flag":1,"real":"2.5","integer":"42","opt":12,"date":"soon","child":"x",
        "children":{"name":"a"}})",
     [](Record& r) { r.integer = 0; r.optText = std::nullopt; r.child = nullptr; },
     {"integer", "optText", "child"}},
    {"empty text is a text", R"({"text":"","opt":""})", [](Record& r) { r.text = ""; r.optText = ""; },
     {"text", "optText"}},
    {"false is a boolean", R"({"flag":false})", [](Record&) {}, {"flag"}},
    {"integer: positive fraction cut toward zero", R"({"integer":3.9})", [](Record& r) { r.integer = 3; }, {"integer"}},
    {"integer: negative fraction cut toward zero", R"({"integer":-3.9})", [](Record& r) { r.integer = -3; }, {"integer"}},
    {"integer: beyond double precision stays exact", R"({"integer":9007199254740993})",
     [](Record& r) { r.integer = 9007199254740993LL; }, {"integer"}},
    {"integer: boolean is no number", R"({"integer":true})", [](Record& r) { r.integer = 0; }, {"integer"}},
    {"integer: object is no number", R"({"integer":{"count":4}})", [](Record& r) { r.integer = 0; }, {"integer"}},
    {"integer: later present path overrides, a null one too", R"({"integer":5,"second":{"count":null}})",
     [](Record& r) { r.integer = 0; }, {"integer"}},
    {"integer: later path absent keeps the earlier", R"({"integer":5,"second":{}})",
     [](Record& r) { r.integer = 5; }, {"integer"}},
    {"integer: null on the way is absent", R"({"integer":5,"second":null})", [](Record& r) { r.integer = 5; },
     {"integer"}},
    {"real takes an integer number", R"({"real":3})", [](Record& r) { r.real = 3; }, {"real"}},
    {"real: boolean unchanged", R"({"real":true})", [](Record&) {}, {}},
    {"date from a text holding a number", R"({"date":"1500000000.5"})",
     [](Record& r) { r.date = QDateTime::fromMSecsSinceEpoch(1500000000500LL, QTimeZone::utc()); }, {"date"}},
    {"date: boolean unchanged", R"({"date":true})", [](Record&) {}, {}},
    {"date: absurd number unchanged", R"({"date":1e300})", [](Record&) {}, {}},
    {"transform: text stays text, number becomes digits", R"({"id":"abc","code":77})",
     [](Record& r) { r.id = "abc"; r.code = "77"; }, {"id", "code"}},
    {"transform: integral double has no fraction", R"({"id":12.0})", [](Record& r) { r.id = "12"; }, {"id"}},
    {"nested: refused by its own check gives none", R"({"child":{"name":"k","refuse":true}})",
     [](Record& r) { r.child = nullptr; }, {"child"}},
    {"nested: array gives none", R"({"child":[{"name":"k"}]})", [](Record& r) { r.child = nullptr; }, {"child"}},
    {"list: refused elements left out", R"({"children":[{"name":"a"},{"name":"r","refuse":1},{"name":"b"}]})",
     [](Record& r) { r.children = {child("a"), child("b")}; }, {"children"}},
    {"list: empty array empties the list", R"({"children":[]})", [](Record& r) { r.children.clear(); }, {"children"}},
    {"list: array with a non-object unchanged", R"({"children":[{"name":"a"},3]})", [](Record&) {}, {}},
    {"list: text unchanged", R"({"children":"x"})", [](Record&) {}, {}},
    {"key path: later present path overrides", R"({"text":"first","alt":{"text":"second"}})",
     [](Record& r) { r.text = "second"; }, {"text"}},
    {"key path: later null path does not override a text", R"({"text":"first","alt":{"text":null}})",
     [](Record& r) { r.text = "first"; }, {"text"}},
    {"key path: null on the way is absent", R"({"text":"first","alt":null})", [](Record& r) { r.text = "first"; },
     {"text"}},
    {"key path: scalar on the way is absent", R"({"alt":5})", [](Record&) {}, {}},
    {"key path: numeric component selects an element", R"({"edges":[{"node":{"text":"cap"}},{"node":{"text":"no"}}]})",
     [](Record& r) { r.caption = "cap"; }, {"caption"}},
    {"key path: index past the end is absent", R"({"edges":[]})", [](Record&) {}, {}},
    {"key path: null element is absent", R"({"edges":[null]})", [](Record&) {}, {}},
    {"key path: numeric component on an object is a member name", R"({"edges":{"0":{"node":{"text":"obj"}}}})",
     [](Record& r) { r.caption = "obj"; }, {"caption"}},
};

} // namespace

TEST(JsonMap, RulesTable) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json json = Json::parse(c.json);
        Given given;
        auto mapped = recordMapping().map(json, &given);
        // Stops here when no record came back, because the comparison below dereferences it.
        ASSERT_TRUE(mapped);
        // Starting from the defaults means a case states just its changes, and any other property
        // the mapping touched by mistake shows up as a difference.
        Record expected;
        c.expect(expected);
        // Converted to std::string so that a failure prints both records as readable text.
        EXPECT_EQ(describe(*mapped).toStdString(), describe(expected).toStdString());
        EXPECT_EQ(given, c.given);
    }
}

// "[{}]" is in the list to show that an array is not unwrapped to the object inside it.
TEST(JsonMap, NonObjectsGiveNoRecordAndApplyNothing) {
    for (const char* text : {"null", "[]", "[{}]", "\"x\"", "3"}) {
        const Json json = Json::parse(text);
        EXPECT_EQ(recordMapping().map(json), nullptr) << text;
        Record r;
        // Differs from the default text, so a record that was reset instead of left alone would be
        // noticed.
        r.text = "mine";
        EXPECT_FALSE(recordMapping().apply(r, json)) << text;
        EXPECT_EQ(r.text, "mine");
    }
}

// Unlike map, apply writes into a record the caller already has. Keys absent from the JSON must
// leave the caller's values, so integer stays 99 and does not return to the default 7.
TEST(JsonMap, ApplyChangesOnlyWhatIsPresentOnAnExistingRecord) {
    Record r;
    r.text = "mine";
    r.integer = 99;
    Given given;
    // The empty array is a present value: it removes the "kept" child, whereas an absent key would
    // have left it.
    EXPECT_TRUE(recordMapping().apply(r, Json::parse(R"({"flag":true,"children":[]})"), &given));
    EXPECT_EQ(r.text, "mine");
    EXPECT_EQ(r.integer, 99);
    EXPECT_TRUE(r.flag);
    EXPECT_TRUE(r.children.empty());
    EXPECT_EQ(given, (Given{"flag", "children"}));
}

TEST(JsonMap, StatusCheck) {
    struct StatusCase {
        const char* json;
        bool ok;
    };
    // An object fails only through a text "status" of its own that is not exactly "ok". Case
    // counts, so "OK" fails, and so does an empty text. A number, a null or no status passes, and
    // a status further down, as under "data", is not looked at.
    for (const auto& c : {StatusCase{"{}", true}, StatusCase{R"({"status":"ok"})", true},
                          StatusCase{R"({"status":"fail"})", false}, StatusCase{R"({"status":"OK"})", false},
                          StatusCase{R"({"status":""})", false}, StatusCase{R"({"status":1})", true},
                          StatusCase{R"({"status":null})", true}, StatusCase{R"({"data":{"status":"fail"}})", true}}) {
        EXPECT_EQ(statusOk(Json::parse(c.json)), c.ok) << c.json;
    }
    // As a creation check: a refused object gives no record, also when nested.
    const auto checked = Mapping<Child>().check(statusOk).text("name", "name", [](Child& ch, const QString& v) { ch.name = v; });
    EXPECT_EQ(checked.map(Json::parse(R"({"status":"fail","name":"a"})")), nullptr);
    // The number 1 is not a text, so the check lets the object through and the name rule runs.
    auto passed = checked.map(Json::parse(R"({"status":1,"name":"a"})"));
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->name, "a");
}

namespace {
// The base mapping's rules are written against this type and its setId, and are then run on a
// Derived through include.
struct Base {
    virtual ~Base() = default;
    QString id = QStringLiteral("base");
    qint64 count = 0;
    void setId(const QString& v) { id = v; }
};
struct Derived : Base {
    QString name;
};
} // namespace

// The base check refuses everything, so a record from the derived mapping proves that the check
// was not taken along. The last line shows that the same check still holds when the base mapping
// is used directly.
TEST(JsonMap, IncludeRunsTheBaseRulesFirstButNotItsCheck) {
    const auto base = Mapping<Base>()
                          .check([](const Json&) { return false; })
                          .text("id", "id", &Base::setId)
                          .integer("count", "count", [](Base& b, qint64 v) { b.count = v; });
    const auto derived = Mapping<Derived>()
                             .include(base)
                             .transform("pk", "id", &StringTransform::fromJSON,
                                        [](Derived& d, std::optional<QString> v) { d.id = *v; }, false)
                             .text("name", "name", [](Derived& d, const QString& v) { d.name = v; });
    // Two rules write id, the base one from "id" and the derived one from "pk", yet the expected
    // names list it once.
    Given given;
    auto d = derived.map(Json::parse(R"({"id":"fromId","pk":42,"count":3,"name":"n"})"), &given);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, "42"); // the derived rule ran after the base one
    EXPECT_EQ(d->count, 3);
    EXPECT_EQ(d->name, "n");
    EXPECT_EQ(given, (Given{"id", "count", "name"}));
    EXPECT_EQ(base.map(Json::object()), nullptr);
}

TEST(JsonMap, FactoryMakesTheRecord) {
    // The factory counts into this variable by reference, so it has to outlive the mapping.
    int made = 0;
    const auto mapping = Mapping<Child>()
                             .make([&] {
                                 ++made;
                                 return std::make_shared<Child>(Child{"fromFactory", 5});
                             })
                             .text("name", "name", [](Child& c, const QString& v) { c.name = v; });
    // No rule finds anything in an empty object, so the record arrives as the factory made it: n
    // is 5 and not Child's own -1.
    auto c = mapping.map(Json::object());
    ASSERT_TRUE(c);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(c->n, 5);
    // A factory that returns null makes map return null, even though the object itself is
    // acceptable.
    EXPECT_EQ(Mapping<Child>().make([] { return std::shared_ptr<Child>(); }).map(Json::object()), nullptr);
}

TEST(JsonMap, FindKeyPaths) {
    // Besides the nested values, the root has a member with an empty name and one whose name
    // contains a dot, both of which test how a path is split.
    const Json root = Json::parse(R"({"a":{"b":[10,{"c":null},[7]]},"n":null,"s":"x","":{"":1},"k.d":2})");
    struct FindCase {
        const char* path;
        // A null that is present is written as the text "null", which is a different expectation
        // from nullptr.
        const char* expected; // JSON text of the value found, or nullptr when absent
    };
    // A path is split at each dot. "." therefore gives two empty names and reaches 1 through the
    // member "" of the member "", while "k.d" looks for "d" under "k" and never finds the dotted
    // name. On an array a component must be digits: "01" counts as index 1, but a sign, a space, a
    // letter or a number too large for an index means absent.
    for (const auto& c : {FindCase{"a.b.0", "10"}, FindCase{"a.b.1.c", "null"}, FindCase{"a.b.2.0", "7"},
                          FindCase{"a.b.01", "{\"c\":null}"}, FindCase{"a.b.3", nullptr}, FindCase{"a.b.-1", nullptr},
                          FindCase{"a.b.+1", nullptr}, FindCase{"a.b. 1", nullptr}, FindCase{"a.b.x", nullptr},
                          FindCase{"a.b.99999999999999999999999", nullptr}, FindCase{"a.b.1.c.d", nullptr},
                          FindCase{"n", "null"}, FindCase{"n.x", nullptr}, FindCase{"s.0", nullptr},
                          FindCase{"missing", nullptr}, FindCase{".", "1"}, FindCase{"k.d", nullptr},
                          FindCase{"a.", nullptr}}) {
        // The pointer leads into root, so root must stay alive while the result is used.
        const Json* found = find(root, c.path);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.path;
        } else {
            ASSERT_NE(found, nullptr) << c.path;
            EXPECT_EQ(found->dump(), c.expected) << c.path;
        }
    }
    // Compares addresses: the empty path answers the root itself and not a copy of it.
    EXPECT_EQ(find(root, ""), &root);
    EXPECT_EQ(find(Json(nullptr), "a"), nullptr);
}

// With the using directive in force, an unqualified JSON would be ambiguous if the global name and
// the one in platform stood for different things, so compiling is already part of this test.
TEST(JsonMap, GlobalAndQualifiedNamesAgree) {
    using namespace platform; // the records spell JSON:: and StringTransform unqualified
    auto value = JSON::parse("{\"pk\":5}");
    ASSERT_TRUE(value);
    // fromJSON takes the pointer that find returns, so the two can be chained without a step
    // between; the number 5 comes out as the text "5".
    EXPECT_EQ(StringTransform::fromJSON(find(*value, "pk")), QStringLiteral("5"));
    EXPECT_EQ(::JSON::serialize(*value), platform::JSON::serialize(*value));
}

namespace {
struct Owner {
    virtual ~Owner() = default;
    QString id;
    void setId(QString v) { id = std::move(v); }
};
// The setters vary on purpose in how they take their argument: by value, by const reference, and
// with an int where the integer rule delivers a qint64. The starting values -1 and "x" differ from
// the expected results, so a setter that was not called shows.
struct Post : Owner {
    int width = -1;
    QDateTime date;
    std::optional<QString> typeName = QStringLiteral("x");
    std::vector<std::shared_ptr<Child>> slides;
    void setWidth(int v) { width = v; }
    void setDate(QDateTime v) { date = std::move(v); }
    void setTypeName(const std::optional<QString>& v) { typeName = v; }
    void setSlides(std::vector<std::shared_ptr<Child>> v) { slides = std::move(v); }
};
} // namespace

TEST(JsonMap, SettersMayBeMemberFunctionsOfTheRecordOrItsBase) {
    // &Owner::setId is a pointer to a member of Owner even though the record is a Post, so the
    // mapping has to accept setters of a base class too.
    const auto mapping = Mapping<Post>()
                             .text("id", "id", &Owner::setId)
                             .integer("dimensions.width", "width", &Post::setWidth)
                             .date("taken_at_timestamp", "date", &Post::setDate)
                             .optionalText("__typename", "typeName", &Post::setTypeName)
                             .list("edges", "slides", childMapping(), &Post::setSlides);
    // The width 1080.7 loses its fraction and then fits the int setter as 1080. The timestamp is a
    // text holding a number, which the date rule also reads, and the null clears typeName.
    auto post = mapping.map(Json::parse(R"({"id":"9","dimensions":{"width":1080.7},"taken_at_timestamp":"1500000000",
                                           "__typename":null,"edges":[{"name":"s"}]})"));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->id, "9");
    EXPECT_EQ(post->width, 1080);
    EXPECT_EQ(post->date, QDateTime::fromSecsSinceEpoch(1500000000, QTimeZone::utc()));
    EXPECT_EQ(post->typeName, std::nullopt);
    // Must stop the test on a wrong size, because the next line reads element 0.
    ASSERT_EQ(post->slides.size(), 1u);
    EXPECT_EQ(post->slides[0]->name, "s");
}
