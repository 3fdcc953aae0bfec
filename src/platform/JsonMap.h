#pragma once

// Declarative JSON-to-record mapping. A record's mapping is a list of rules, each naming a key path
// and the property it fills, applied in the order given; the rules below decide what a present,
// absent, null or wrong-typed value does, so no record repeats that logic:
//   - a key path is split at "."; a component selects an object member, or, when it is a number,
//     an array element; a null (or any non-container) on the way counts as absent;
//   - an absent key path leaves its property unchanged (so a later rule for the same property
//     overrides an earlier one only when its path is present);
//   - text, boolean, real and date properties take a value of their type, and stay unchanged
//     otherwise (null included);
//   - integer properties take a number (a fraction cut toward zero) and become 0 for any other
//     present value (null and digit texts included);
//   - optional texts take a text and become none for any other present value;
//   - a transform's result is taken; without one a plain property stays and an optional becomes none;
//   - a nested record is what its own mapping makes of the object (check included), none otherwise;
//   - a list takes the elements its mapping accepts, refused ones left out; a value that is not an
//     array of objects leaves the list unchanged.
// A mapping reads a nlohmann value or a simdjson tree (JsonElement.h) with the same rules and the
// same outcome; rules written for nlohmann values alone see a simdjson value converted.
// A mapping is immutable once built, so one static instance may serve every thread.

#include "Json.h"
#include "JsonElement.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::jsonmap {

using Json = nlohmann::json;

// The value at a dot-separated key path, or nullptr when the path is absent. A present JSON null
// answers a pointer to that null. An empty path answers the root.
const Json* find(const Json& root, std::string_view keyPath);

// The status check of the service's answers: refused when the top-level "status" is a text other
// than "ok"; an absent or non-text "status" passes.
struct StatusCheck {
    bool operator()(const Json& object) const;
    bool operator()(const Element& object) const;
};
inline constexpr StatusCheck statusOk{};

// The properties one mapping run found present, by property name ("write only what the answer gave").
using Given = QSet<QString>;

// Value readers, one per property kind; each answers the value to assign, or none to leave the
// property unchanged.
std::optional<QString> readText(const Json& value);
std::optional<bool> readBoolean(const Json& value);
std::optional<double> readReal(const Json& value);
qint64 readInteger(const Json& value);
std::optional<QString> readOptionalText(const Json& value); // none for a non-text
std::optional<QDateTime> readDate(const Json& value);       // unix seconds, number or numeric text
std::optional<qint64> readDateMs(const Json& value);        // the same as milliseconds since 1970
// A text as the UTF-8 bytes the value holds (valid UTF-8, alive as long as the value), or none.
std::optional<std::string_view> readUtf8(const Json& value);

namespace detail {

// Calls fn with a simdjson value the way it takes it: as is, by address, or converted to nlohmann.
template <class Fn> decltype(auto) invokeOnElement(Fn& fn, const Element& value) {
    if constexpr (takesElement<Fn>() && std::is_invocable_v<Fn&, const Element&>)
        return fn(value);
    else if constexpr (takesElement<Fn>())
        return fn(&value);
    else if constexpr (std::is_invocable_v<Fn&, const Json&>)
        return fn(toJson(value));
    else {
        const Json converted = toJson(value);
        return fn(&converted);
    }
}

template <class Fn> decltype(auto) invokeOnJson(Fn& fn, const Json& value) {
    if constexpr (std::is_invocable_v<Fn&, const Json&>)
        return fn(value);
    else
        return fn(&value);
}

// A transform's text result as a QString, or as UTF-8 bytes (kept alive by `keep` when they have
// to be made); a transform may answer either.
inline std::optional<QString> textResult(std::optional<QString> r) { return r; }
inline std::optional<QString> textResult(const std::optional<std::string>& r) {
    return r ? std::optional<QString>(QString::fromStdString(*r)) : std::nullopt;
}
inline std::optional<QString> textResult(const std::optional<std::string_view>& r) {
    return r ? std::optional<QString>(QString::fromUtf8(r->data(), qsizetype(r->size()))) : std::nullopt;
}
inline std::optional<std::string_view> utf8Result(const std::optional<QString>& r, std::string& keep) {
    if (!r)
        return std::nullopt;
    keep = r->toStdString();
    return std::string_view(keep);
}
inline std::optional<std::string_view> utf8Result(std::optional<std::string> r, std::string& keep) {
    if (!r)
        return std::nullopt;
    keep = std::move(*r);
    return std::string_view(keep);
}
inline std::optional<std::string_view> utf8Result(std::optional<std::string_view> r, std::string&) { return r; }

template <class R, class Fn> R callOnJson(Fn& fn, const Json& value) {
    if constexpr (std::is_invocable_v<Fn&, const Json&>)
        return fn(value);
    else
        return fn(&value);
}

} // namespace detail

static_assert(!takesElement<bool (*)(const Json&)>() && !takesElement<std::function<bool(const Json&)>>() &&
              takesElement<bool (*)(const Element&)>() && takesElement<StatusCheck>());

template <class T> class Mapping {
public:
    Mapping() = default;

    // The creation check sees the whole object; without one every object passes.
    template <class Fn>
    Mapping& check(Fn fn) {
        fastCheck_ = [fn](const Element& object) mutable -> bool { return detail::invokeOnElement(fn, object); };
        check_ = [fn = std::move(fn)](const Json& object) mutable { return detail::callOnJson<bool>(fn, object); };
        return *this;
    }
    Mapping& make(std::function<std::shared_ptr<T>()> fn) {
        make_ = std::move(fn);
        return *this;
    }

    // Appends the base mapping's rules here (call it first to run them first). The base's creation
    // check is not taken over: each mapping states its own.
    template <class Base>
    Mapping& include(const Mapping<Base>& base) {
        static_assert(std::is_base_of_v<Base, T>, "include() takes the mapping of a base class");
        for (const auto& entry : base.entries_) {
            entries_.push_back(Entry{entry.property,
                                     [rule = entry.rule](T& target, const Json& object) {
                                         return rule(static_cast<Base&>(target), object);
                                     },
                                     [rule = entry.fastRule](T& target, const Element& value) {
                                         return rule(static_cast<Base&>(target), value);
                                     },
                                     entry.rest, slotFor(entry.firstKey), entry.firstKey});
        }
        return *this;
    }

    Mapping& text(std::string path, QString property, std::function<void(T&, const QString&)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            auto s = readText(v);
            if (s)
                set(t, *s);
            return s.has_value();
        });
    }

    // The same for a record that keeps its texts as UTF-8: set sees the bytes of the answer
    // (valid UTF-8, alive only during the call), and no QString is made.
    Mapping& text(std::string path, QString property, std::function<void(T&, std::string_view)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            auto s = readUtf8(v);
            if (s)
                set(t, *s);
            return s.has_value();
        });
    }

    Mapping& boolean(std::string path, QString property, std::function<void(T&, bool)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            auto b = readBoolean(v);
            if (b)
                set(t, *b);
            return b.has_value();
        });
    }

    Mapping& real(std::string path, QString property, std::function<void(T&, double)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            auto d = readReal(v);
            if (d)
                set(t, *d);
            return d.has_value();
        });
    }

    Mapping& integer(std::string path, QString property, std::function<void(T&, qint64)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            set(t, readInteger(v));
            return true;
        });
    }

    Mapping& optionalText(std::string path, QString property, std::function<void(T&, std::optional<QString>)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            set(t, readOptionalText(v));
            return true;
        });
    }

    Mapping& optionalText(std::string path, QString property,
                          std::function<void(T&, std::optional<std::string_view>)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            set(t, readUtf8(v));
            return true;
        });
    }

    Mapping& date(std::string path, QString property, std::function<void(T&, const QDateTime&)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            auto d = readDate(v);
            if (d)
                set(t, *d);
            return d.has_value();
        });
    }

    // The same for a record that keeps a date as its milliseconds since 1970: no QDateTime is made.
    Mapping& dateMs(std::string path, QString property, std::function<void(T&, qint64)> set) {
        return rule(std::move(path), std::move(property), [set = std::move(set)](T& t, const auto& v) {
            auto ms = readDateMs(v);
            if (ms)
                set(t, *ms);
            return ms.has_value();
        });
    }

    // fn is called with the present value (a null included) and takes `const Json&` or `const Json*`
    // (so StringTransform::fromJSON can be named directly), or the same of a simdjson Element.
    template <class Fn>
    Mapping& transform(std::string path, QString property, Fn fn, std::function<void(T&, std::optional<QString>)> set,
                       bool optionalProperty) {
        static_assert(std::is_invocable_v<Fn&, const Json&> || std::is_invocable_v<Fn&, const Json*>,
                      "a transform takes const Json& or const Json*");
        return rule(std::move(path), std::move(property),
                    [fn = std::move(fn), set = std::move(set), optionalProperty](T& t, const auto& v) mutable {
                        std::optional<QString> result;
                        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Element>)
                            result = detail::textResult(detail::invokeOnElement(fn, v));
                        else
                            result = detail::textResult(detail::invokeOnJson(fn, v));
                        if (!result && !optionalProperty)
                            return false;
                        set(t, std::move(result));
                        return true;
                    });
    }

    // The same for a record that keeps its texts as UTF-8 (set sees bytes alive only during the call).
    template <class Fn>
    Mapping& transform(std::string path, QString property, Fn fn,
                       std::function<void(T&, std::optional<std::string_view>)> set, bool optionalProperty) {
        static_assert(std::is_invocable_v<Fn&, const Json&> || std::is_invocable_v<Fn&, const Json*>,
                      "a transform takes const Json& or const Json*");
        return rule(std::move(path), std::move(property),
                    [fn = std::move(fn), set = std::move(set), optionalProperty](T& t, const auto& v) mutable {
                        std::string keep;
                        std::optional<std::string_view> result;
                        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Element>)
                            result = detail::utf8Result(detail::invokeOnElement(fn, v), keep);
                        else
                            result = detail::utf8Result(detail::invokeOnJson(fn, v), keep);
                        if (!result && !optionalProperty)
                            return false;
                        set(t, result);
                        return true;
                    });
    }

    template <class R>
    Mapping& nested(std::string path, QString property, const Mapping<R>& mapping,
                    std::type_identity_t<std::function<void(T&, std::shared_ptr<R>)>> set) {
        return rule(std::move(path), std::move(property), [mapping, set = std::move(set)](T& t, const auto& v) {
            set(t, mapping.map(v));
            return true;
        });
    }

    template <class R>
    Mapping& list(std::string path, QString property, const Mapping<R>& mapping,
                  std::type_identity_t<std::function<void(T&, std::vector<std::shared_ptr<R>>)>> set) {
        return rule(std::move(path), std::move(property), [mapping, set = std::move(set)](T& t, const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Element>) {
                if (!v.is_array())
                    return false;
                simdjson::dom::array array;
                if (v.get(array) != simdjson::SUCCESS)
                    return false;
                size_t count = 0;
                for (auto element : array) {
                    if (!element.is_object())
                        return false;
                    ++count;
                }
                std::vector<std::shared_ptr<R>> records;
                records.reserve(count);
                for (auto element : array)
                    if (auto record = mapping.map(element))
                        records.push_back(std::move(record));
                set(t, std::move(records));
            } else {
                if (!v.is_array())
                    return false;
                for (const auto& element : v)
                    if (!element.is_object())
                        return false;
                std::vector<std::shared_ptr<R>> records;
                records.reserve(v.size());
                for (const auto& element : v)
                    if (auto record = mapping.map(element))
                        records.push_back(std::move(record));
                set(t, std::move(records));
            }
            return true;
        });
    }

    // A rule of its own kind: fn sees the present value (null included) and answers whether it
    // assigned the property. Absent paths never reach it.
    Mapping& value(std::string path, QString property, std::function<bool(T&, const Json&)> fn) {
        return rule(std::move(path), std::move(property), [fn = std::move(fn)](T& t, const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Element>)
                return fn(t, toJson(v));
            else
                return fn(t, v);
        });
    }

    // Creation check, then a fresh object with its defaults, then every rule. nullptr when the
    // value is not an object or the check refuses it.
    std::shared_ptr<T> map(const Json& object, Given* given = nullptr) const { return mapValue(object, given); }
    std::shared_ptr<T> map(const Element& object, Given* given = nullptr) const { return mapValue(object, given); }

    // Rules only (no check) onto an existing object. False when json is not an object.
    bool apply(T& target, const Json& object, Given* given = nullptr) const { return applyValue(target, object, given); }
    bool apply(T& target, const Element& object, Given* given = nullptr) const { return applyValue(target, object, given); }

    bool passesCheck(const Json& object) const { return object.is_object() && (!check_ || check_(object)); }
    bool passesCheck(const Element& object) const { return object.is_object() && (!fastCheck_ || fastCheck_(object)); }

private:
    template <class> friend class Mapping;

    struct Entry {
        QString property;
        std::function<bool(T&, const Json&)> rule;     // reads its key path in the object
        std::function<bool(T&, const Element&)> fastRule; // sees the value at its key path
        // A simdjson object's members are read once per mapping run: each rule finds its first
        // key's value in the run's slot of that key, and follows the rest of its path from there.
        KeyPath rest;
        int slot = -1; // -1: the empty path (the object itself)
        std::optional<std::string> firstKey;
    };

    // One rule for both kinds of value: fn(T&, value) is generic over them.
    template <class Fn>
    Mapping& rule(std::string path, QString property, Fn fn) {
        const KeyPath keyPath(path);
        std::optional<std::string> first;
        if (keyPath.firstKey())
            first = *keyPath.firstKey();
        const int slot = slotFor(first);
        entries_.push_back(Entry{std::move(property),
                                 [path, fn](T& t, const Json& object) mutable {
                                     const Json* v = find(object, path);
                                     return v != nullptr && fn(t, *v);
                                 },
                                 [fn](T& t, const Element& value) mutable { return fn(t, value); },
                                 first ? keyPath.afterFirst() : keyPath, slot, std::move(first)});
        return *this;
    }

    static size_t keyHash(std::string_view key) {
        size_t h = 1469598103934665603ull;
        for (unsigned char c : key)
            h = (h ^ c) * 1099511628211ull;
        return h;
    }

    // The slot of a first key, made when new; the table is rebuilt while rules are added.
    int slotFor(const std::optional<std::string>& key) {
        if (!key)
            return -1;
        for (size_t i = 0; i < firstKeys_.size(); ++i)
            if (firstKeys_[i] == *key)
                return int(i);
        firstKeys_.push_back(*key);
        size_t size = 16;
        while (size < 4 * firstKeys_.size())
            size *= 2;
        table_.assign(size, -1);
        for (size_t i = 0; i < firstKeys_.size(); ++i) {
            size_t at = keyHash(firstKeys_[i]) & (size - 1);
            while (table_[at] >= 0)
                at = (at + 1) & (size - 1);
            table_[at] = int(i);
        }
        return int(firstKeys_.size() - 1);
    }

    int slotOf(std::string_view key) const {
        if (table_.empty())
            return -1;
        const size_t mask = table_.size() - 1;
        for (size_t at = keyHash(key) & mask;; at = (at + 1) & mask) {
            const int slot = table_[at];
            if (slot < 0 || firstKeys_[size_t(slot)] == key)
                return slot;
        }
    }

    static std::shared_ptr<T> makeDefault() {
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
            return std::make_shared<T>();
        else
            return nullptr;
    }

    template <class V> std::shared_ptr<T> mapValue(const V& object, Given* given) const {
        if (!passesCheck(object))
            return nullptr;
        std::shared_ptr<T> target = make_ ? make_() : makeDefault();
        if (!target)
            return nullptr;
        run(*target, object, given);
        return target;
    }

    template <class V> bool applyValue(T& target, const V& object, Given* given) const {
        if (!object.is_object())
            return false;
        run(target, object, given);
        return true;
    }

    template <class V> void run(T& target, const V& object, Given* given) const {
        if constexpr (std::is_same_v<V, Element>) {
            // Each member once, the last of a repeated key kept (as nlohmann keeps it).
            constexpr size_t inlineSlots = 32;
            std::array<std::optional<Element>, inlineSlots> inlineValues;
            std::vector<std::optional<Element>> moreValues;
            std::optional<Element>* values = inlineValues.data();
            if (firstKeys_.size() > inlineSlots) {
                moreValues.resize(firstKeys_.size());
                values = moreValues.data();
            }
            simdjson::dom::object members;
            if (!table_.empty() && object.get(members) == simdjson::SUCCESS)
                for (auto field : members)
                    if (const int slot = slotOf(field.key); slot >= 0)
                        values[slot] = field.value;
            for (const auto& entry : entries_) {
                std::optional<Element> v;
                if (entry.slot < 0)
                    v = entry.rest.find(object);
                else if (values[entry.slot])
                    v = entry.rest.find(*values[entry.slot]);
                if (v && entry.fastRule(target, *v) && given)
                    given->insert(entry.property);
            }
        } else {
            for (const auto& entry : entries_)
                if (entry.rule(target, object) && given)
                    given->insert(entry.property);
        }
    }

    std::function<bool(const Json&)> check_;
    std::function<bool(const Element&)> fastCheck_;
    std::function<std::shared_ptr<T>()> make_;
    std::vector<Entry> entries_;
    std::vector<std::string> firstKeys_; // by slot
    std::vector<int> table_;             // open addressing over firstKeys_, -1 for free
};

} // namespace platform::jsonmap
