/*
 * Packs a record's values into a single heap block and reads them back from it. No positions are
 * stored: a reader adds up the widths of the kinds before the wanted index, so the writer and the
 * readers must agree on widths and on text order. A change unpacks the block into a Builder's
 * growable vectors, edits those and builds a new block. Values with no compact form are separate
 * QVariants owned through pointers in the block, so copying and destroying must handle them one by
 * one.
 */
#include "RecordValues.h"

#include <algorithm>

#include <QDateTime>

#include <cstring>
#include <memory>
#include <new>

namespace store::detail {

namespace {
// A value's kind also says how many bytes of the block it takes: a boolean or a none takes none,
// an integer that fits 32 bits four, a text four (its size; texts follow each other in order).
enum Kind : std::uint8_t { None, False, True, Integer32, Integer64, Real, DateMs, Text, NullText, Other };

// Both the writing and the reading of a block rest on these widths. Text counts only its size
// here, since its bytes lie in the text area, and Other counts a pointer.
constexpr size_t widthOf(std::uint8_t kind) {
    switch (kind) {
    case Integer32:
    case Text:
        return 4;
    case Integer64:
    case Real:
    case DateMs:
    case Other:
        return 8;
    default:
        return 0;
    }
}

// Values are packed without padding, so an address may be unaligned and memcpy is needed. Any
// width but 4 reads eight bytes, so callers must leave out kinds of width 0.
std::uint64_t load(const unsigned char* p, size_t width) {
    if (width == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The narrow form keeps the low 32 bits: -1 is stored as 0xffffffff, and the reader restores the
// sign through a cast to int32.
void store(unsigned char* p, size_t width, std::uint64_t v) {
    if (width == 4) {
        const auto small = std::uint32_t(v);
        std::memcpy(p, &small, 4);
    } else {
        std::memcpy(p, &v, 8);
    }
}

std::uint64_t bitsOf(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
double realOf(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// 2147483647 still takes four bytes, 2147483648 takes eight.
std::uint8_t integerKind(qint64 v) { return v >= INT32_MIN && v <= INT32_MAX ? Integer32 : Integer64; }

// The builder keeps a text as its offset into its own buffer (low half) and its size (high half).
std::uint64_t textWord(size_t offset, size_t size) { return std::uint64_t(offset) | (std::uint64_t(size) << 32); }
// Offset 10 with size 3 is packed as 0x000000030000000a. This works only because textRoom()
// refuses offsets and sizes beyond 32 bits.
size_t textOffset(std::uint64_t word) { return size_t(word & 0xffffffffu); }
size_t textSize(std::uint64_t word) { return size_t(word >> 32); }
} // namespace

// Laid out as: the header, a kind per value, each value's bytes (as wide as its kind says), the
// texts. Made once by a builder and never changed in place.
struct RecordValues::Block {
    std::uint32_t count;
    std::uint32_t dataBytes;
    std::uint32_t textBytes;

    const std::uint8_t* kinds() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
    std::uint8_t* kinds() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const unsigned char* data() const { return kinds() + count; }
    unsigned char* data() { return kinds() + count; }
    const char* texts() const { return reinterpret_cast<const char*>(data() + dataBytes); }
    char* texts() { return reinterpret_cast<char*>(data() + dataBytes); }

    // One value as it lies in the block.
    struct Slot {
        std::uint8_t kind = None;
        std::uint64_t word = 0;   // the value's bytes, widened
        const char* text = nullptr; // a text's first byte
    };
    // The index must be below count. With the kinds Integer32, Text of 5 bytes, True, Text,
    // slot(3) finds its size at data offset 4 + 4 + 0 = 8 and its first byte at text offset 5.
    Slot slot(size_t index) const {
        const std::uint8_t* k = kinds();
        size_t at = 0, textAt = 0;
        for (size_t j = 0; j < index; ++j) {
            if (k[j] == Text)
                textAt += size_t(load(data() + at, 4));
            at += widthOf(k[j]);
        }
        Slot s;
        s.kind = k[index];
        // A kind of width 0 has no bytes, and a load for one at the end would run past the values.
        s.word = widthOf(s.kind) ? load(data() + at, widthOf(s.kind)) : 0;
        if (s.kind == Text)
            s.text = texts() + textAt;
        return s;
    }
    // Calls f(index, where its bytes are) for each value kept as a QVariant of its own.
    template <class F> void eachOther(F&& f) const {
        size_t at = 0;
        for (size_t j = 0; j < count; ++j) {
            if (kinds()[j] == Other)
                f(j, at);
            at += widthOf(kinds()[j]);
        }
    }
    const QVariant* otherAt(size_t at) const { return reinterpret_cast<const QVariant*>(std::uintptr_t(load(data() + at, 8))); }

    static Block* make(size_t count, size_t dataBytes, size_t textBytes) {
        // The header keeps all three sizes in 32 bits, so a larger record is refused instead of
        // being cut short.
        if (count > 0xffffffffu || dataBytes > 0xffffffffu || textBytes > 0xffffffffu)
            throw std::bad_alloc();
        // Raw memory sized for the header and everything behind it, which is why destroy() gives
        // it back with the plain operator delete.
        auto* b = static_cast<Block*>(::operator new(sizeof(Block) + count + dataBytes + textBytes));
        b->count = std::uint32_t(count);
        b->dataBytes = std::uint32_t(dataBytes);
        b->textBytes = std::uint32_t(textBytes);
        std::memset(b->kinds(), None, count); // no Other until one is filled in
        return b;
    }
    // The block byte for byte; null when it holds a QVariant of its own (that needs a copy).
    static Block* plainCopy(const Block& from) {
        bool others = false;
        // Copying the pointer bytes of an Other would leave two blocks owning one QVariant, and it
        // would be deleted twice.
        from.eachOther([&](size_t, size_t) { others = true; });
        if (others)
            return nullptr;
        const size_t bytes = sizeof(Block) + from.count + from.dataBytes + from.textBytes;
        auto* b = static_cast<Block*>(::operator new(bytes));
        std::memcpy(static_cast<void*>(b), &from, bytes);
        return b;
    }
    static void destroy(Block* b) {
        if (!b)
            return;
        // The owned QVariants go first, as their pointers can be read only while the block exists.
        b->eachOther([b](size_t, size_t at) { delete b->otherAt(at); });
        ::operator delete(b);
    }
};

// A count of 0 builds no block at all; a null block_ is how an empty record is held.
RecordValues::RecordValues(size_t count) { *this = Builder(count).build(); }

RecordValues::RecordValues(const RecordValues& other) {
    if (!other.block_)
        return;
    block_ = Block::plainCopy(*other.block_);
    if (!block_)
        *this = Builder(other).build(); // each QVariant of its own is copied
}

RecordValues& RecordValues::operator=(const RecordValues& other) {
    if (this != &other) {
        // The copy is made in full before the old block is dropped, so a failed allocation leaves
        // this record as it was.
        RecordValues copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RecordValues& RecordValues::operator=(RecordValues&& other) noexcept {
    // Without this check a move onto itself would free the block and then keep the pointer to it.
    if (this != &other) {
        Block::destroy(block_);
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

RecordValues::~RecordValues() { Block::destroy(block_); }

size_t RecordValues::size() const { return block_ ? block_->count : 0; }

void RecordValues::clear() {
    Block::destroy(block_);
    block_ = nullptr;
}

void RecordValues::resize(size_t count) {
    if (count == size())
        return;
    // Cutting the record short needs no cleanup here: build() copies only the texts and QVariants
    // of the indexes that remain.
    Builder b(*this);
    b.kinds_.resize(count, None);
    b.words_.resize(count, 0);
    *this = b.build();
}

// An index past the end counts as none, but a null text does not: it has a kind of its own.
bool RecordValues::isNone(size_t index) const { return index >= size() || block_->kinds()[index] == None; }

QVariant RecordValues::at(size_t index) const {
    if (index >= size())
        return QVariant();
    const Block::Slot s = block_->slot(index);
    switch (s.kind) {
    case False:
        return QVariant(false);
    case True:
        return QVariant(true);
    case Integer32:
        // The cast to int32 comes before the widening so that 0xffffffff reads as -1 and not as
        // 4294967295.
        return QVariant::fromValue<qint64>(qint64(std::int32_t(std::uint32_t(s.word))));
    case Integer64:
        return QVariant::fromValue<qint64>(qint64(s.word));
    case Real:
        return QVariant(realOf(s.word));
    case DateMs:
        // UTC can be assumed because the Builder's set() gives this kind only to UTC times.
        return QDateTime::fromMSecsSinceEpoch(qint64(s.word), Qt::UTC);
    case Text:
        return QVariant(QString::fromUtf8(s.text, qsizetype(s.word)));
    // Kept apart from an empty string, which is a Text of size 0.
    case NullText:
        return QVariant(QString());
    case Other:
        // The caller gets a copy; the block goes on owning the original.
        return *reinterpret_cast<const QVariant*>(std::uintptr_t(s.word));
    default:
        return QVariant();
    }
}

RecordValues::Plain RecordValues::plainAt(size_t index) const {
    Plain out;
    if (index >= size())
        return out;
    const Block::Slot s = block_->slot(index);
    switch (s.kind) {
    case None:
        break;
    case False:
    case True:
        out.kind = Plain::Boolean;
        out.integer = s.kind == True ? 1 : 0;
        break;
    case Integer32:
        out.kind = Plain::Integer;
        out.integer = qint64(std::int32_t(std::uint32_t(s.word)));
        break;
    case Integer64:
        out.kind = Plain::Integer;
        out.integer = qint64(s.word);
        break;
    case Real:
        out.kind = Plain::Real;
        out.real = realOf(s.word);
        break;
    case DateMs:
        out.kind = Plain::DateMs;
        out.integer = qint64(s.word);
        break;
    case Text:
        out.kind = Plain::Utf8;
        out.utf8 = std::string_view(s.text, size_t(s.word));
        break;
    // A null text ends up here too, so a caller that sees Other must ask at() for the value.
    default:
        out.kind = Plain::Other;
        break;
    }
    return out;
}

// Every call unpacks and rebuilds the whole block, so many values are better set through one
// Builder. An index past the end grows the record and leaves the gap as none.
void RecordValues::set(size_t index, const QVariant& value) {
    Builder b(*this);
    if (index >= b.kinds_.size()) {
        b.kinds_.resize(index + 1, None);
        b.words_.resize(index + 1, 0);
    }
    b.set(index, value);
    *this = b.build();
}

bool RecordValues::sameAt(size_t index, const RecordValues& other) const {
    if (index < size() && index < other.size()) {
        const Block::Slot a = block_->slot(index), b = other.block_->slot(index);
        // Two texts can be compared as UTF-8 bytes without making any QString. Other pairs, and an
        // index past either end, are compared as QVariants.
        if (a.kind == Text && b.kind == Text)
            return a.word == b.word && std::memcmp(a.text, b.text, size_t(a.word)) == 0;
    }
    return at(index) == other.at(index);
}

RecordValues::Builder::Builder(size_t count) : kinds_(count, None), words_(count, 0) {}

RecordValues::Builder::Builder(const RecordValues& from) : Builder(from.size()) {
    if (!from.block_)
        return;
    const Block& b = *from.block_;
    // The texts are taken over in one piece, so the running sum of their sizes gives each one's
    // offset in the new buffer.
    texts_.assign(b.texts(), b.textBytes);
    size_t at = 0, textAt = 0;
    for (size_t i = 0; i < b.count; ++i) {
        const std::uint8_t kind = b.kinds()[i];
        const size_t width = widthOf(kind);
        const std::uint64_t word = width ? load(b.data() + at, width) : 0;
        at += width;
        if (kind == Text) {
            kinds_[i] = Text;
            // The block's word is only the size; the Builder's word needs the offset as well.
            words_[i] = textWord(textAt, size_t(word));
            textAt += size_t(word);
        } else if (kind == Other) {
            set(i, *reinterpret_cast<const QVariant*>(std::uintptr_t(word)));
        } else {
            kinds_[i] = kind;
            words_[i] = word;
        }
    }
}

void RecordValues::Builder::resize(size_t count) {
    kinds_.resize(count, None);
    words_.resize(count, 0);
}

// Like the other setters, this expects an index below size(). Text bytes or a QVariant set earlier
// for the index stay behind, and build() passes over them because the kind has changed.
void RecordValues::Builder::setNone(size_t index) {
    kinds_[index] = None;
    words_[index] = 0;
}

// The word keeps all 64 bits; build() narrows it when the kind is Integer32.
void RecordValues::Builder::setInteger(size_t index, qint64 v) {
    kinds_[index] = integerKind(v);
    words_[index] = std::uint64_t(v);
}

void RecordValues::Builder::setBoolean(size_t index, bool v) {
    kinds_[index] = v ? True : False;
    words_[index] = 0;
}

void RecordValues::Builder::setReal(size_t index, double v) {
    kinds_[index] = Real;
    words_[index] = bitsOf(v);
}

void RecordValues::Builder::setDateMs(size_t index, qint64 ms) {
    kinds_[index] = DateMs;
    words_[index] = std::uint64_t(ms);
}

void RecordValues::Builder::setUtf8(size_t index, const char* data, size_t size) {
    if (!data) {
        kinds_[index] = NullText;
        words_[index] = 0;
        return;
    }
    std::memcpy(textRoom(index, size), data, size);
}

// Appends, even when the index already has a text. The returned pointer holds only until the next
// text is added, as the buffer may move. The limits are tested before anything changes, so a throw
// leaves the value as it was.
char* RecordValues::Builder::textRoom(size_t index, size_t size) {
    const size_t at = texts_.size();
    if (size > 0xffffffffu || at + size > 0xffffffffu)
        throw std::bad_alloc();
    kinds_[index] = Text;
    words_[index] = textWord(at, size);
    texts_.resize(at + size);
    return texts_.data() + at;
}

void RecordValues::Builder::set(size_t index, const QVariant& value) {
    if (!value.isValid()) {
        setNone(index);
        return;
    }
    // The exact type decides: a plain int is not a LongLong, so it is kept as Other and comes back
    // as an int.
    switch (value.metaType().id()) {
    case QMetaType::LongLong:
        setInteger(index, value.toLongLong());
        return;
    case QMetaType::Bool:
        setBoolean(index, value.toBool());
        return;
    case QMetaType::Double:
        setReal(index, value.toDouble());
        return;
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // Milliseconds alone would lose a local time or another zone, so such a date, like an
        // invalid one, keeps its QVariant.
        if (dt.isValid() && dt.timeSpec() == Qt::UTC) {
            setDateMs(index, dt.toMSecsSinceEpoch());
            return;
        }
        break;
    }
    case QMetaType::QString: {
        const QString& s = *static_cast<const QString*>(value.constData());
        if (s.isNull()) {
            setUtf8(index, nullptr, 0);
            return;
        }
        // ASCII (most defaults and keys) is its own UTF-8: it goes in without a converted copy.
        const char16_t* chars = reinterpret_cast<const char16_t*>(s.utf16());
        if (std::all_of(chars, chars + s.size(), [](char16_t c) { return c < 0x80; })) {
            std::copy(chars, chars + s.size(), textRoom(index, size_t(s.size())));
            return;
        }
        // A lone surrogate does not survive UTF-8: such a text keeps its QVariant.
        if (QStringView(s).isValidUtf16()) {
            const QByteArray utf8 = s.toUtf8();
            setUtf8(index, utf8.constData(), size_t(utf8.size()));
            return;
        }
        break;
    }
    default:
        break;
    }
    kinds_[index] = Other;
    words_[index] = 0;
    others_.emplace_back(index, value);
}

// Leaves the Builder as it was, so it can be changed further and built again.
RecordValues RecordValues::Builder::build() const {
    const size_t count = kinds_.size();
    if (count == 0)
        return RecordValues();
    // Only the texts still set are kept (a text set twice left its first bytes behind).
    size_t dataBytes = 0, textBytes = 0;
    // The sizes summed here must match what the loop below writes, as the block cannot grow.
    for (size_t i = 0; i < count; ++i) {
        dataBytes += widthOf(kinds_[i]);
        if (kinds_[i] == Text)
            textBytes += textSize(words_[i]);
    }
    // The QVariants of their own are made first, so that a failure leaves none unowned.
    std::vector<std::unique_ptr<QVariant>> made;
    if (!others_.empty()) {
        made.resize(count);
        for (const auto& [index, value] : others_)
            if (index < count && kinds_[index] == Other) // a resize may have cut it off
                made[index] = std::make_unique<QVariant>(value); // the last one set wins
    }

    Block* b = Block::make(count, dataBytes, textBytes);
    // From here on out owns the block, and the steps that could fail are done.
    RecordValues out(b);
    unsigned char* data = b->data();
    char* texts = b->texts();
    for (size_t i = 0; i < count; ++i) {
        const std::uint8_t kind = kinds_[i];
        const size_t width = widthOf(kind);
        if (kind == Text) {
            const size_t n = textSize(words_[i]);
            // Texts are written in index order, as slot() expects, and without leftovers: "abc"
            // replaced by "hello" fills 8 bytes in the Builder but 5 in the block.
            std::memcpy(texts, texts_.data() + textOffset(words_[i]), n);
            texts += n;
            store(data, width, n);
        } else if (kind == Other) {
            // Ownership passes from the unique_ptr to the block.
            store(data, width, std::uint64_t(reinterpret_cast<std::uintptr_t>(made[i].release())));
        } else if (width) {
            store(data, width, words_[i]);
        }
        data += width;
        // Set after the value's bytes, so no kind says Other before its pointer is in place.
        b->kinds()[i] = kind;
    }
    return out;
}

} // namespace store::detail
