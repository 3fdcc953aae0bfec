#pragma once

#include "ObserverSet.h"
#include "store/Query.h"

#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace store {
class Database;
class Object;
struct ClassSchema;
} // namespace store

namespace store::detail {

struct DatabaseImpl;

// The definition (class, optional inverse origin, filters, sorts) and the evaluated rows of one
// results object; the rows are evaluated again once a class they depend on has changed.
class ResultsState {
public:
    struct Inverse {
        int originClass = -1;
        int originProperty = -1;
        int list = -1; // the origin's ListInfo, or -1 for a Link
        qint64 target = 0;
    };

    ResultsState(std::shared_ptr<Database> db, int cls) : db_(std::move(db)), cls_(cls) {}
    // A new results object with the same definition (class, inverse origin, filters, sorts).
    static std::shared_ptr<ResultsState> derive(const ResultsState& from);
    void compileNow() { compile(); }

    std::optional<Inverse> inverse;
    std::vector<Query> filters;
    std::vector<std::pair<int, bool>> sorts; // property, ascending; the first decides first

    bool isEmptyKind() const { return !db_; }
    int classIndex() const { return cls_; }
    const std::shared_ptr<Database>& database() const { return db_; }
    DatabaseImpl& impl() const;

    const std::vector<qint64>& rows();
    std::vector<qint64> evaluate(); // runs the query now
    quint64 evaluations() const { return evaluations_; } // how often the query ran
    bool dependsOnAny(const std::vector<bool>& touched);
    // Whether a commit that touched these classes, changed these properties of this class and
    // inserted or deleted none of its rows leaves the rows as they were delivered; when it does,
    // they are marked current again without running the query.
    bool keepsRowsDespite(const std::unordered_set<int>& modifiedProperties, const std::vector<bool>& touched);
    std::shared_ptr<Object> at(size_t index);

    std::shared_ptr<CollectionObservers> observers = std::make_shared<CollectionObservers>();
    std::vector<qint64> deliveredRows;

private:
    void compile();
    bool stale() const;

    std::shared_ptr<Database> db_;
    int cls_ = -1;
    bool compiled_ = false;
    QString sql_;
    QVariantList binds_;
    std::vector<int> dependencies_;
    std::unordered_set<int> orderAndFilterProperties_; // of this class
    bool propertiesKnown_ = false; // false: the query reads more than this class's own properties
    std::vector<qint64> rows_;
    quint64 evaluatedAt_ = 0;
    bool evaluated_ = false;
    quint64 evaluations_ = 0;
    std::vector<std::shared_ptr<Object>> recent_;
    size_t recentFrom_ = 0;
};

} // namespace store::detail
