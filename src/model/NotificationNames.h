/*
 * Holds the texts by which posters and observers of a notification meet, so both sides need the
 * same constant from here. The constants are inline, so all files that include this header share
 * one QString per name instead of holding a copy each.
 */
#pragma once

#include <QString>

// The application's notification names and the user-info key of the update and fetch
// notifications. The lifecycle names the application itself posts stay in platform::names.
namespace names {
inline const QString mediaSourceDidChangeNotification = QStringLiteral("com.quennet.vistrel.media.source.did.change");
// Update and fetch each have a start and a did name, so an observer can follow the work from
// beginning to end.
inline const QString mediaSourceStartUpdateNotification = QStringLiteral("com.quennet.vistrel.media.source.start.update");
inline const QString mediaSourceDidUpdateNotification = QStringLiteral("com.quennet.vistrel.media.source.did.update");
inline const QString mediaSourceStartFetchNotification = QStringLiteral("com.quennet.vistrel.media.source.start.fetch");
inline const QString mediaSourceDidFetchNotification = QStringLiteral("com.quennet.vistrel.media.source.did.fetch");
inline const QString userDidChangeNotification = QStringLiteral("com.quennet.vistrel.user.did.change");
inline const QString feedDidChangeNotification = QStringLiteral("com.quennet.vistrel.feed.did.change");
inline const QString userDidLogInOutNotification = QStringLiteral("com.quennet.vistrel.user.did.log.in.out");
inline const QString userRelationDidChangeNotification = QStringLiteral("com.quennet.vistrel.user.relation.did.change");
inline const QString mediaDidLoadThumbnailNotification = QStringLiteral("com.quennet.vistrel.media.did.load.thumbnail");
inline const QString mediaDidLoadSourceFileNotification = QStringLiteral("com.quennet.vistrel.media.did.load.source.file");
inline const QString currentMediaDidChangeNotification = QStringLiteral("com.quennet.vistrel.current.media.did.change");

// The source-file notification, for instance, carries this key as true when no local copy came.
inline const QString failedKey = QStringLiteral("Failed");
} // namespace names
