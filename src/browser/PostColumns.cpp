/*
 * Holds the table of post columns as data: each entry pairs an identifier, title and width with a
 * function that reads the cell's value from a post. The position in the list is the column number.
 */
#include "PostColumns.h"

#include "model/DateFormatting.h"
#include "model/Media.h"

const std::vector<PostColumn>& postColumns() {
    using D = const MediumDateFormatter&;
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays valid. The lambdas capture nothing, which lets them convert to plain function
    // pointers; the date formatter is therefore passed in. Views are given for videos only, so
    // other posts get an empty cell rather than a 0.
    static const std::vector<PostColumn> columns{
        {QStringLiteral("image"), QStringLiteral("Image"), 100, [](const Media&, D) { return QVariant(); }},
        {QStringLiteral("id"), QStringLiteral("ID"), 150, [](const Media& m, D) { return QVariant(m.id()); }},
        {QStringLiteral("caption"), QStringLiteral("Caption"), 200, [](const Media& m, D) { return QVariant(m.caption()); }},
        {QStringLiteral("date"), QStringLiteral("Date"), 170,
         [](const Media& m, D dates) { return QVariant(dates.format(m.date())); }},
        {QStringLiteral("kind"), QStringLiteral("Kind"), 55, [](const Media& m, D) { return QVariant(mediaTypeText(m.effectiveType())); }},
        {QStringLiteral("width"), QStringLiteral("Width"), 55, [](const Media& m, D) { return QVariant(m.width()); }},
        {QStringLiteral("height"), QStringLiteral("Height"), 55, [](const Media& m, D) { return QVariant(m.height()); }},
        {QStringLiteral("views"), QStringLiteral("Views"), 60,
         [](const Media& m, D) { return m.isVideo() ? QVariant(m.videoViews()) : QVariant(); }},
        {QStringLiteral("likes"), QStringLiteral("Likes"), 60, [](const Media& m, D) { return QVariant(m.likesCount()); }},
        {QStringLiteral("comments"), QStringLiteral("Comments"), 75,
         [](const Media& m, D) { return QVariant(m.commentsCount()); }},
    };
    return columns;
}
