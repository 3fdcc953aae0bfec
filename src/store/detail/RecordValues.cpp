#include "RecordValues.h"

#include <QDateTime>

#include <cstring>
#include <new>

namespace store::detail {

namespace {
enum Kind : std::uint8_t { None, Integer, Boolean, Real, DateMs, Text, NullText, Other };

constexpr size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

std::uint64_t textWord(size_t offset, size_t size) { return std::uint64_t(offset) | (std::uint64_t(size) << 32); }
size_t textOffset(std::uint64_t word) { return size_t(word & 0xffffffffu); }
size_t textSize(std::uint64_t word) { return size_t(word >> 32); }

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
} // namespace

// Laid out as: the header, a kind per value (padded to 8 bytes), a word per value, the texts.
struct RecordValues::Block {
    std::uint32_t count;
    std::uint32_t textBytes;

    std::uint8_t* kinds() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* kinds() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
    std::uint64_t* words() { return reinterpret_cast<std::uint64_t*>(kinds() + align8(count)); }
    const std::uint64_t* words() const { return reinterpret_cast<const std::uint64_t*>(kinds() + align8(count)); }
    char* texts() { return reinterpret_cast<char*>(words() + count); }
    const char* texts() const { return reinterpret_cast<const char*>(words() + count); }

    static size_t bytesFor(size_t count, size_t textBytes) {
        return sizeof(Block) + align8(count) + count * sizeof(std::uint64_t) + textBytes;
    }
    static Block* make(size_t count, size_t textBytes) {
        if (count > 0xffffffffu || textBytes > 0xffffffffu)
            throw std::bad_alloc();
        void* memory = ::operator new(bytesFor(count, textBytes));
        auto* b = static_cast<Block*>(memory);
        b->count = std::uint32_t(count);
        b->textBytes = std::uint32_t(textBytes);
        std::memset(b->kinds(), None, align8(count));
        std::memset(b->words(), 0, count * sizeof(std::uint64_t));
        return b;
    }
    static Block* copy(const Block* from) {
        size_t bytes = bytesFor(from->count, from->textBytes);
        auto* b = static_cast<Block*>(::operator new(bytes));
        std::memcpy(static_cast<void*>(b), from, bytes);
        const std::uint8_t* k = b->kinds();
        std::uint64_t* w = b->words();
        for (size_t i = 0; i < b->count; ++i)
            if (k[i] == Other)
                w[i] = reinterpret_cast<std::uintptr_t>(new QVariant(*reinterpret_cast<const QVariant*>(w[i])));
        return b;
    }
    static void destroy(Block* b) {
        if (!b)
            return;
        const std::uint8_t* k = b->kinds();
        const std::uint64_t* w = b->words();
        for (size_t i = 0; i < b->count; ++i)
            if (k[i] == Other)
                delete reinterpret_cast<QVariant*>(w[i]);
        ::operator delete(b);
    }
};

RecordValues::RecordValues(size_t count) : block_(count ? Block::make(count, 0) : nullptr) {}

RecordValues::RecordValues(const RecordValues& other) : block_(other.block_ ? Block::copy(other.block_) : nullptr) {}

RecordValues& RecordValues::operator=(const RecordValues& other) {
    if (this != &other) {
        Block* b = other.block_ ? Block::copy(other.block_) : nullptr;
        Block::destroy(block_);
        block_ = b;
    }
    return *this;
}

RecordValues& RecordValues::operator=(RecordValues&& other) noexcept {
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
    Builder b(count);
    for (size_t i = 0; i < count && i < size(); ++i)
        b.set(i, at(i));
    *this = b.build();
}

bool RecordValues::isNone(size_t index) const { return index >= size() || block_->kinds()[index] == None; }

QVariant RecordValues::at(size_t index) const {
    if (index >= size())
        return QVariant();
    const std::uint64_t w = block_->words()[index];
    switch (block_->kinds()[index]) {
    case Integer:
        return QVariant::fromValue<qint64>(qint64(w));
    case Boolean:
        return QVariant(w != 0);
    case Real:
        return QVariant(realOf(w));
    case DateMs:
        return QDateTime::fromMSecsSinceEpoch(qint64(w), Qt::UTC);
    case Text:
        return QVariant(QString::fromUtf8(block_->texts() + textOffset(w), qsizetype(textSize(w))));
    case NullText:
        return QVariant(QString());
    case Other:
        return *reinterpret_cast<const QVariant*>(w);
    default:
        return QVariant();
    }
}

void RecordValues::set(size_t index, const QVariant& value) {
    if (index >= size())
        resize(index + 1);
    std::uint8_t& kind = block_->kinds()[index];
    std::uint64_t& word = block_->words()[index];
    // Scalars over scalars change in place; anything with a text or a QVariant of its own
    // makes the block anew.
    if (kind != Text && kind != Other) {
        const int type = value.metaType().id();
        if (!value.isValid()) {
            kind = None;
            word = 0;
            return;
        }
        if (type == QMetaType::LongLong) {
            kind = Integer;
            word = std::uint64_t(value.toLongLong());
            return;
        }
        if (type == QMetaType::Bool) {
            kind = Boolean;
            word = value.toBool() ? 1 : 0;
            return;
        }
        if (type == QMetaType::Double) {
            kind = Real;
            word = bitsOf(value.toDouble());
            return;
        }
    }
    Builder b(*this);
    b.set(index, value);
    *this = b.build();
}

bool RecordValues::sameAt(size_t index, const RecordValues& other) const {
    if (index < size() && index < other.size() && block_->kinds()[index] == Text && other.block_->kinds()[index] == Text) {
        const std::uint64_t a = block_->words()[index], b = other.block_->words()[index];
        return textSize(a) == textSize(b) &&
               std::memcmp(block_->texts() + textOffset(a), other.block_->texts() + textOffset(b), textSize(a)) == 0;
    }
    return at(index) == other.at(index);
}

RecordValues::Builder::Builder(size_t count) : kinds_(count, None), words_(count, 0) {}

RecordValues::Builder::Builder(const RecordValues& from) : Builder(from.size()) {
    for (size_t i = 0; i < from.size(); ++i) {
        const std::uint8_t kind = from.block_->kinds()[i];
        const std::uint64_t w = from.block_->words()[i];
        if (kind == Text)
            setUtf8(i, from.block_->texts() + textOffset(w), textSize(w));
        else if (kind == Other)
            set(i, *reinterpret_cast<const QVariant*>(w));
        else {
            kinds_[i] = kind;
            words_[i] = w;
        }
    }
}

void RecordValues::Builder::setNone(size_t index) {
    kinds_[index] = None;
    words_[index] = 0;
}

void RecordValues::Builder::setInteger(size_t index, qint64 v) {
    kinds_[index] = Integer;
    words_[index] = std::uint64_t(v);
}

void RecordValues::Builder::setBoolean(size_t index, bool v) {
    kinds_[index] = Boolean;
    words_[index] = v ? 1 : 0;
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
    kinds_[index] = Text;
    words_[index] = textWord(texts_.size(), size);
    texts_.append(data, size);
}

void RecordValues::Builder::set(size_t index, const QVariant& value) {
    if (!value.isValid()) {
        setNone(index);
        return;
    }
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

RecordValues RecordValues::Builder::build() const {
    const size_t count = kinds_.size();
    if (count == 0)
        return RecordValues();
    // Only the texts still set are kept (a text set twice left its first bytes behind).
    size_t textBytes = 0;
    for (size_t i = 0; i < count; ++i)
        if (kinds_[i] == Text)
            textBytes += textSize(words_[i]);
    Block* b = Block::make(count, textBytes);
    RecordValues out(b);
    std::uint8_t* k = b->kinds();
    std::uint64_t* w = b->words();
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        if (kinds_[i] == Other)
            continue; // filled below, so that a failure leaves no pointer unowned
        k[i] = kinds_[i];
        if (kinds_[i] == Text) {
            const size_t n = textSize(words_[i]);
            std::memcpy(b->texts() + offset, texts_.data() + textOffset(words_[i]), n);
            w[i] = textWord(offset, n);
            offset += n;
        } else {
            w[i] = words_[i];
        }
    }
    for (const auto& [index, value] : others_) {
        if (kinds_[index] != Other)
            continue;
        if (k[index] == Other)
            delete reinterpret_cast<QVariant*>(w[index]);
        w[index] = reinterpret_cast<std::uintptr_t>(new QVariant(value));
        k[index] = Other;
    }
    return out;
}

} // namespace store::detail
