#pragma once

#include "TabState.h"

#include "platform/ObserverToken.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

class MediaSource;

namespace platform {
class UserDefaults;
} // namespace platform

// One tab of the main window: the source it shows (none for an empty tab) and its saved view
// state. The title follows the source's display title. Main thread.
class TabItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
public:
    static inline const QString noSourceTitle = QStringLiteral("¯\\_(ツ)_/¯");

    explicit TabItem(QObject* parent = nullptr);
    ~TabItem() override;

    const std::shared_ptr<MediaSource>& source() const { return source_; }
    // Moves the title observation to the new source.
    void setSource(std::shared_ptr<MediaSource> source);

    // The source's display title; the shrug without a source (or once the source was deleted).
    QString title() const;

    bool hasCloseButton() const { return hasCloseButton_; }
    void setHasCloseButton(bool has) { hasCloseButton_ = has; }

    const TabState& tabState() const { return tabState_; }
    TabState& tabState() { return tabState_; }
    void setTabState(const TabState& state) { tabState_ = state; }

    // Fills the source and the state from one saved tab ("Type", "Pk", "State"). Without a usable
    // "Type" and "Pk" nothing changes; a source no longer stored leaves the tab empty while a
    // readable "State" is still taken.
    void restoreFromDictionary(const QVariantMap& saved);
    // The saved form: "Type", "Pk", "State" with a source that has a key, else nothing; "Selected"
    // when asked.
    QVariantMap toDictionary(bool selected = false) const;

    // The single-tab defaults of earlier versions ("MediaSource", "ViewMode", "HideTitles",
    // "Scale"): a tab made from them, or nullptr when "MediaSource" holds no dictionary. The four
    // keys are removed once read.
    static std::unique_ptr<TabItem> takeLegacyTab(platform::UserDefaults& defaults);

    // The sources this tab keeps in view for the clean-up: its source, and for a tab that is not
    // a user's the stored owners of its selected posts (in index order, repeats kept).
    std::vector<std::shared_ptr<MediaSource>> sourcesInUse() const;

    static inline const QString typeKey = QStringLiteral("Type");
    static inline const QString pkKey = QStringLiteral("Pk");
    static inline const QString stateKey = QStringLiteral("State");
    static inline const QString selectedKey = QStringLiteral("Selected");

signals:
    void titleChanged();

private:
    std::shared_ptr<MediaSource> source_;
    platform::ObserverToken titleToken_;
    TabState tabState_;
    bool hasCloseButton_ = true;
};
