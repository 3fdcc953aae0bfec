#pragma once

#include <QNetworkReply>

namespace platform {

// Errors Qt reports for an HTTP status: the answer itself arrived, so it is no transport failure.
inline bool isStatusError(QNetworkReply::NetworkError e) {
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
           e == QNetworkReply::ProtocolInvalidOperationError ||
           (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

} // namespace platform
