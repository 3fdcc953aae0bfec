/*
 * Moves one tab between its live source, its saved dictionary and the older single-tab defaults.
 * Restoring needs both text fields and a known kind, looks the source up in the database and then
 * decodes the state; saving does the reverse for a source that is valid and has a key. The old
 * defaults run through the same restore before their separate settings override the state. Source
 * changes go through setSource, which also moves the title observation.
 */
#include "TabItem.h"

#include "model/Media.h"
#include "model/MediaSource.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/UserDefaults.h"
#include "store/Database.h"
#include "store/RecordHelpers.h"

#include <QDebug>

namespace {

const QString kLegacySource = QStringLiteral("MediaSource");
const QString kLegacyViewMode = QStringLiteral("ViewMode");
const QString kLegacyHideTitles = QStringLiteral("HideTitles");
const QString kLegacyScale = QStringLiteral("Scale");
// Written ahead of the class name when saving. Restoring hands the whole text to
// SourceKind::forClassName, so a saved tab comes back only if that lookup accepts the prefix.
const QString kModule = QStringLiteral("Vistrel.");

// Checks the stored type first, because QVariant::toString would also turn a number such as 5 into
// text.
std::optional<QString> textOf(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Leaves out Bool and QString, which QVariant could convert to a number as well.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

TabItem::TabItem(QObject* parent) : QObject(parent) {}

TabItem::~TabItem() = default;

void TabItem::setSource(std::shared_ptr<MediaSource> source) {
    // The old observation ends before the source changes, so an emptied tab is left with none.
    titleToken_.reset();
    source_ = std::move(source);
    emit titleChanged();
    if (!source_)
        return;
    // The record calls back on this thread only; the token goes with the tab.
    titleToken_ = source_->observe([this](const QStringList& changed, bool deleted) {
        // A deletion counts as a title change because title() falls back to noSourceTitle for an
        // invalidated source.
        if (deleted || changed.contains(QStringLiteral("displayTitle")))
            emit titleChanged();
    });
}

QString TabItem::title() const {
    if (!source_ || source_->isInvalidated())
        return noSourceTitle;
    return source_->displayTitle();
}

void TabItem::restoreFromDictionary(const QVariantMap& saved) {
    const auto type = textOf(saved.value(typeKey));
    const auto pk = textOf(saved.value(pkKey));
    if (!type || !pk)
        return;
    // An unknown class name returns before anything is touched, whereas a failed lookup below
    // empties the source and still reads the state.
    const SourceKind* kind = SourceKind::forClassName(*type);
    if (!kind)
        return;
    QString error;
    auto db = store::Database::open(&error);
    if (!db)
        qWarning().noquote() << "The saved tab" << *type << *pk << "opens without its source:" << error;
    setSource(db ? kind->find(*db, *pk) : nullptr);
    const QVariant state = saved.value(stateKey);
    if (state.typeId() == QMetaType::QByteArray)
        if (auto restored = TabState::fromArchive(state.toByteArray()))
            tabState_ = *restored;
}

QVariantMap TabItem::toDictionary(bool selected) const {
    QVariantMap saved;
    if (source_ && !source_->isInvalidated())
        if (auto pk = store::primaryKeyValue(*source_)) {
            saved.insert(typeKey, kModule + source_->kind().className());
            saved.insert(pkKey, *pk);
            saved.insert(stateKey, tabState_.archived());
        }
    // Written for an empty tab too, so its dictionary may hold this key alone; an unselected tab
    // has no such key rather than a false one.
    if (selected)
        saved.insert(selectedKey, true);
    return saved;
}

std::unique_ptr<TabItem> TabItem::takeLegacyTab(platform::UserDefaults& defaults) {
    const auto sourceDictionary = defaults.dictionary(kLegacySource);
    if (!sourceDictionary)
        return nullptr;
    auto tab = std::make_unique<TabItem>();
    // This may leave the tab without a source, for instance when the dictionary has no "Pk"; the
    // settings below still apply to it.
    tab->restoreFromDictionary(*sourceDictionary);
    TabState& state = tab->tabState();
    const QVariant mode = defaults.value(kLegacyViewMode);
    // Another number, such as 2, leaves the mode as it was.
    if (isNumber(mode) && (mode.toLongLong() == 0 || mode.toLongLong() == 1))
        state.mode = mode.toLongLong() == 0 ? BrowserStyle::tableView : BrowserStyle::flowView;
    const QVariant hideTitles = defaults.value(kLegacyHideTitles);
    // The old key holds the opposite sense: a stored true gives showTitles false.
    if (hideTitles.typeId() == QMetaType::Bool)
        state.showTitles = !hideTitles.toBool();
    const QVariant scale = defaults.value(kLegacyScale);
    if (isNumber(scale))
        state.scale = TabState::boundedScale(scale.toDouble());
    // Removed after the last read, whether or not a source was found, so the next call finds no
    // dictionary and returns nullptr.
    for (const QString& key : {kLegacySource, kLegacyViewMode, kLegacyHideTitles, kLegacyScale})
        defaults.remove(key);
    return tab;
}

std::vector<std::shared_ptr<MediaSource>> TabItem::sourcesInUse() const {
    if (!source_ || source_->isInvalidated())
        return {};
    std::vector<std::shared_ptr<MediaSource>> inUse{source_};
    // Without both ids the saved selection cannot be translated, so the source stands alone.
    if (std::dynamic_pointer_cast<User>(source_) || !tabState_.firstId || !tabState_.lastId)
        return inUse;
    const auto posts = source_->media();
    // The saved indexes are cut to the present post count before translation, and the translated
    // ones are checked against it again below.
    const auto selection = source_->translateSelection(tabState_.selectedIndexesWithin(qint64(posts.size())),
                                                       tabState_.firstId, tabState_.lastId);
    auto db = source_->database();
    for (int index : selection) {
        if (index < 0 || size_t(index) >= posts.size())
            continue;
        const auto post = posts.at(size_t(index));
        std::shared_ptr<User> owner = post->user().first();
        // When the post's user link yields nobody, the owner is looked up by id; an owner found
        // neither way is left out.
        if (!owner && db)
            owner = db->find<User>(post->ownerId());
        if (owner)
            inUse.push_back(owner);
    }
    return inUse;
}
