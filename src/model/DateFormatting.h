#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <memory>

// Dates as the user's locale writes them in its medium date style and medium time style (ICU's
// styles: Qt has no medium one), for instance "Jan 2, 2021, 3:04:05 PM" in American English or
// "02.01.2021, 15:04:05" in German. A formatter is not shared between threads: each piece of work
// makes its own.
class MediumDateFormatter {
public:
    // The user's locale (QLocale's default) and the system's time zone.
    MediumDateFormatter();
    MediumDateFormatter(const QLocale& locale, const QTimeZone& zone);
    ~MediumDateFormatter();
    MediumDateFormatter(const MediumDateFormatter&) = delete;
    MediumDateFormatter& operator=(const MediumDateFormatter&) = delete;

    // Empty for an invalid date, or when the locale has no formatter.
    QString format(const QDateTime& date) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
