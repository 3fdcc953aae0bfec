#include "MediaNode.h"

#include "Media.h"

using platform::jsonmap::Mapping;

const Mapping<MediaNode>& MediaNode::jsonMapping() {
    static const Mapping<MediaNode> m = [] {
        Mapping<MediaNode> m;
        m.check([](const platform::Json& edge) {
            const platform::Json* typename_ = platform::jsonmap::find(edge, "node.__typename");
            if (!typename_ || !typename_->is_string())
                return true;
            return mediaTypeFromTypename(QString::fromStdString(typename_->get<std::string>())).has_value();
        });
        m.nested("node", "media", Media::jsonMapping(), &MediaNode::setMedia);
        return m;
    }();
    return m;
}
