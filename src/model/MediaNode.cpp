/*
 * Builds, once, the rules that read an edge's "node" into its post through Media's own mapping.
 */
#include "MediaNode.h"

#include "Media.h"

using platform::jsonmap::Mapping;

const Mapping<MediaNode>& MediaNode::jsonMapping() {
    static const Mapping<MediaNode> m = [] {
        Mapping<MediaNode> m;
        m.check([](const auto& edge) {
            const auto typename_ = platform::jsonmap::find(edge, "node.__typename");
            const auto text = typename_ ? platform::jsonmap::readUtf8(*typename_) : std::nullopt;
            // An edge without a readable typename passes; only a readable, unknown one is refused.
            return !text || mediaTypeFromTypenameUtf8(*text).has_value();
        });
        m.nested("node", "media", Media::jsonMapping(), &MediaNode::setMedia);
        return m;
    }();
    return m;
}
