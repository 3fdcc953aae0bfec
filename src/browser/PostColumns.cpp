#include "PostColumns.h"

#include "model/DateFormatting.h"
#include "model/Media.h"

const std::vector<PostColumn>& postColumns() {
    using D = const MediumDateFormatter&;
    static const std::vector<PostColumn> columns{
        {QStringLiteral("image"), QStringLiteral("Image"), 100, [](const Media&, D) { return QVariant(); }},
        {QStringLiteral("id"), QStringLiteral("ID"), 170, [](const Media& m, D) { return QVariant(m.id()); }},
        {QStringLiteral("caption"), QStringLiteral("Caption"), 260, [](const Media& m, D) { return QVariant(m.caption()); }},
        {QStringLiteral("date"), QStringLiteral("Date"), 170,
         [](const Media& m, D dates) { return QVariant(dates.format(m.date())); }},
        {QStringLiteral("kind"), QStringLiteral("Kind"), 60, [](const Media& m, D) { return QVariant(mediaTypeText(m.effectiveType())); }},
        {QStringLiteral("width"), QStringLiteral("Width"), 60, [](const Media& m, D) { return QVariant(m.width()); }},
        {QStringLiteral("height"), QStringLiteral("Height"), 60, [](const Media& m, D) { return QVariant(m.height()); }},
        {QStringLiteral("views"), QStringLiteral("Views"), 70,
         [](const Media& m, D) { return m.isVideo() ? QVariant(m.videoViews()) : QVariant(); }},
        {QStringLiteral("likes"), QStringLiteral("Likes"), 70, [](const Media& m, D) { return QVariant(m.likesCount()); }},
        {QStringLiteral("comments"), QStringLiteral("Comments"), 80,
         [](const Media& m, D) { return QVariant(m.commentsCount()); }},
    };
    return columns;
}
