#pragma once

#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store::detail {

// The property values of one record, in one block: a kind byte per property, then each value in
// as few bytes as its kind needs (none for a boolean or a none), then the texts as UTF-8. A QVariant
// per property costs 32 bytes and a text held as QString twice its UTF-8 size; a record is kept far
// longer than any one read of it, so a text becomes a QString only when it is read. at() gives back exactly the QVariant that was set (a canonical value:
// QString, qint64, bool, double, UTC QDateTime, or none); any other value is kept as a QVariant
// of its own.
class RecordValues {
public:
    class Builder;

    RecordValues() = default;
    explicit RecordValues(size_t count); // every value none
    RecordValues(const RecordValues& other);
    RecordValues& operator=(const RecordValues& other);
    RecordValues(RecordValues&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    RecordValues& operator=(RecordValues&& other) noexcept;
    ~RecordValues();

    size_t size() const;
    bool empty() const { return size() == 0; }
    void clear();
    void resize(size_t count); // values past the old size are none

    QVariant at(size_t index) const; // none past the end
    // A value as it lies in the block, for a caller that takes it without a QVariant: a text is
    // its UTF-8 bytes (alive as long as this block), a Boolean, Integer or DateMs its integer.
    struct Plain {
        enum Kind { None, Boolean, Integer, Real, DateMs, Utf8, Other } kind = None;
        qint64 integer = 0;
        double real = 0;
        std::string_view utf8;
    };
    Plain plainAt(size_t index) const; // Other: read it with at()
    bool isNone(size_t index) const;
    void set(size_t index, const QVariant& value);
    // Whether the value at index of both reads the same (as their QVariants compare).
    bool sameAt(size_t index, const RecordValues& other) const;

private:
    struct Block;
    explicit RecordValues(Block* block) : block_(block) {}
    Block* block_ = nullptr;
};

// Collects values one by one and makes the block once.
class RecordValues::Builder {
public:
    explicit Builder(size_t count);
    explicit Builder(const RecordValues& from);

    size_t size() const { return kinds_.size(); }
    void resize(size_t count); // values past the old size are none
    void reserveTexts(size_t bytes) { texts_.reserve(bytes); }
    void setNone(size_t index);
    void setInteger(size_t index, qint64 v);
    void setBoolean(size_t index, bool v);
    void setReal(size_t index, double v);
    void setDateMs(size_t index, qint64 ms);
    void setUtf8(size_t index, const char* data, size_t size); // data null: a null QString
    void set(size_t index, const QVariant& value);
    RecordValues build() const;

private:
    friend class RecordValues;
    char* textRoom(size_t index, size_t size); // the value at index: a text of size bytes, to fill
    std::vector<std::uint8_t> kinds_;
    std::vector<std::uint64_t> words_; // a value's bits; a text: its offset into texts_ and its size
    std::string texts_;
    std::vector<std::pair<size_t, QVariant>> others_;
};

} // namespace store::detail
