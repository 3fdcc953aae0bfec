#pragma once

#include "model/MediaSource.h"
#include "model/SourceKind.h"
#include "store/RecordRef.h"

#include <QString>

// The request registry's entry of a source named by its kind's class name and its key.
inline store::RecordRef registryEntry(const QString& className, const QString& key) {
    return {SourceKind::forClassName(className)->schema(), key};
}
