/*
 * Writes dates in ICU's medium style for a Qt locale and time zone. The constructor builds the ICU
 * formatter once and format reuses it; if ICU could not build one, format answers an empty string.
 */
#include "DateFormatting.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

struct MediumDateFormatter::Impl {
    std::unique_ptr<icu::DateFormat> format;
};

namespace {

// ICU knows the zones by their IANA names, as Qt does; a zone ICU does not know (or none) leaves
// ICU's own reading of the system's zone.
icu::TimeZone* icuZone(const QTimeZone& zone) {
    if (zone.isValid()) {
        const QByteArray id = zone.id();
        icu::TimeZone* known = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString()));
        // ICU answers its special unknown zone, not null, for a name it can't resolve, so the
        // result has to be compared with that zone.
        if (known && *known != icu::TimeZone::getUnknown())
            return known;
        delete known;
    }
    return icu::TimeZone::createDefault();
}

} // namespace

MediumDateFormatter::MediumDateFormatter() : MediumDateFormatter(QLocale(), QTimeZone::systemTimeZone()) {}

MediumDateFormatter::MediumDateFormatter(const QLocale& locale, const QTimeZone& zone) : d_(std::make_unique<Impl>()) {
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    d_->format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, icuLocale));
    // The formatter takes ownership of the zone, which is why icuZone returns a raw pointer.
    if (d_->format)
        d_->format->adoptTimeZone(icuZone(zone));
}

MediumDateFormatter::~MediumDateFormatter() = default;

QString MediumDateFormatter::format(const QDateTime& date) const {
    if (!d_->format || !date.isValid())
        return {};
    icu::UnicodeString text;
    d_->format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
    // Both libraries store UTF-16, so the units are copied as they are; the explicit length is
    // needed because getBuffer promises no terminator.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
