/*
 * Shows one media source as a small clickable widget, with one form for users and one for
 * hashtags. The base class holds the source, listens for update notifications and turns mouse
 * events into clicks, while each subclass fills its labels in updateView. Setting a source asks it
 * to update if needed and draws at once what is already stored; a later success notification draws
 * it again. A source whose record can no longer be read counts as none throughout, and the
 * subclasses then clear their labels.
 */
#include "SourcePreviews.h"

#include "SourceRecords.h"
#include "model/DataManager.h"
#include "model/Hashtag.h"
#include "model/User.h"
#include "platform/ImageDownloader.h"
#include "shell/SourceTabs.h"
#include "model/NotificationNames.h"

#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

namespace {

constexpr int kAvatarSide = 64;

QPixmap roundAvatar(const QImage& image) {
    const qreal dpr = 2;
    // The pixmap has 128 x 128 pixels behind 64 x 64 logical units. The ratio must be set before
    // the painter opens, because the circle and the target rectangle below are given in logical
    // units.
    QPixmap out(QSize(kAvatarSide, kAvatarSide) * dpr);
    out.setDevicePixelRatio(dpr);
    // A new pixmap starts with undefined content, and the corners outside the circle are never
    // painted, so they need clearing here.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, kAvatarSide, kAvatarSide));
    painter.setClipPath(clip);
    painter.drawImage(QRectF(0, 0, kAvatarSide, kAvatarSide),
                      image.scaled(QSize(kAvatarSide, kAvatarSide) * dpr, Qt::KeepAspectRatioByExpanding,
                                   Qt::SmoothTransformation));
    return out;
}

QLabel* plainLabel(QWidget* parent, bool bold, qreal scale) {
    auto* label = new QLabel(parent);
    // Names are shown character by character; automatic detection could take one that looks like
    // markup for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setBold(bold);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

} // namespace

// ---- MediaSourcePreview -----------------------------------------------------------------------

MediaSourcePreview::MediaSourcePreview(DataManager& manager, QWidget* parent) : QWidget(parent), manager_(manager) {
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        names::mediaSourceDidUpdateNotification, [this](const platform::Notification& n) {
            // Only a success redraws; a failure or a notification without the flag does not.
            const QVariant failed = n.userInfo.value(names::failedKey);
            if (failed.typeId() != QMetaType::Bool || failed.toBool())
                return;
            // The observer hears about every source, so the one updated is compared with the one
            // shown. Readability is tested first, before the shown record is compared.
            const auto updated = n.objectAs<MediaSource>();
            if (updated && source_records::readable(source_) && source_records::same(updated, source_))
                updateView();
        });
}

std::shared_ptr<MediaSource> MediaSourcePreview::source() const { return source_records::readable(source_) ? source_ : nullptr; }

void MediaSourcePreview::setSource(const std::shared_ptr<MediaSource>& source) {
    const auto current = this->source();
    const auto next = source_records::readable(source) ? source : nullptr;
    if (source_records::same(current, next))
        return;
    // The new source is in place before updateIfNeeded, so a notification sent during that call
    // would already match it.
    source_ = next;
    if (next)
        next->updateIfNeeded();
    updateView();
}

void MediaSourcePreview::mousePressEvent(QMouseEvent* event) {
    // Remembers that a press began on this widget; the release turns it into a click.
    pressCount_ = 1;
    event->accept();
}

void MediaSourcePreview::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click comes as this event alone.
    pressCount_ = 0;
    event->accept();
    clicked(2);
}

void MediaSourcePreview::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Letting go outside the widget cancels the click, and so does any button but the left.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    const bool click = pressCount_ == 1;
    pressCount_ = 0;
    if (click)
        clicked(1);
}

void MediaSourcePreview::clicked(int count) {
    const auto shown = source();
    if (!shown)
        return;
    if (count == 1) {
        // A click on the source already being shown by the manager does nothing.
        if (source_records::same(shown, manager_.mediaSource()))
            return;
        // There may be no shared tabs object, and then the click has no effect.
        if (auto tabs = SourceTabs::shared())
            tabs->showSource(shown);
    } else if (count == 2) {
        shown->openInBrowser();
    }
}

// ---- UserPreview ------------------------------------------------------------------------------

UserPreview::UserPreview(DataManager& manager, QWidget* parent) : MediaSourcePreview(manager, parent) {
    setObjectName(QStringLiteral("UserPreview"));
    imageView_ = new QLabel(this);
    // The fixed size keeps the avatar's place in the layout while there is no image.
    imageView_->setFixedSize(kAvatarSide, kAvatarSide);
    imageView_->setAlignment(Qt::AlignCenter);
    label_ = plainLabel(this, true, 1.05);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(6);
    layout->addWidget(imageView_, 0, Qt::AlignHCenter);
    layout->addWidget(label_);
    layout->addStretch();
}

QString UserPreview::title() const { return label_->text(); }
bool UserPreview::hasImage() const { return !imageView_->pixmap().isNull(); }

void UserPreview::updateView() {
    // The cast gives null both for no source and for one that isn't a user, so either clears the
    // preview.
    const auto user = std::dynamic_pointer_cast<User>(source());
    if (!user) {
        label_->clear();
        imageView_->clear();
        avatarUrl_.clear();
        return;
    }
    label_->setText(user->displayTitle());
    const QString address = user->avatarUrl();
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only an absolute http or https address with a host is fetched; anything else leaves the
    // avatar blank, with the name still shown.
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        imageView_->clear();
        avatarUrl_.clear();
        return;
    }
    // avatarUrl_ is set only along with an image, so an equal address means the avatar is already
    // on display and a redraw needn't fetch it again.
    if (address == avatarUrl_)
        return;
    // Clearing first keeps the previous user's face from standing under the new name during the
    // download. The address stays empty until an image arrives, so after a failure the next
    // updateView asks again.
    imageView_->clear();
    avatarUrl_.clear();
    const QString requestedId = user->id();
    // The widget may be gone when the response comes; the pointer is then null and the callback
    // stops before touching a member.
    QPointer<UserPreview> self(this);
    platform::ImageDownloader::defaultInstance().download(
        platform::ImageRequest(url, std::chrono::seconds(60)), QUuid::createUuid().toString(QUuid::WithoutBraces),
        [self, requestedId](const platform::ImageResponse& response) {
            if (!self || !response.succeeded())
                return;
            // Only for the user still shown; a deleted one counts as none.
            const auto shown = std::dynamic_pointer_cast<User>(self->source());
            // Another user may have been set during the download. Comparing ids drops the late
            // image instead of showing it for the wrong person.
            if (!shown || shown->id() != requestedId)
                return;
            self->imageView_->setPixmap(roundAvatar(*response.image));
            self->avatarUrl_ = shown->avatarUrl();
        });
}

// ---- HashtagPreview ---------------------------------------------------------------------------

HashtagPreview::HashtagPreview(DataManager& manager, QWidget* parent) : MediaSourcePreview(manager, parent) {
    setObjectName(QStringLiteral("HashtagPreview"));
    nameLabel_ = plainLabel(this, true, 1.5);
    countLabel_ = plainLabel(this, false, 0.95);
    QPalette dim = countLabel_->palette();
    QColor text = dim.color(QPalette::WindowText);
    // The dimmer text keeps the palette's own colour at 60 percent opacity. The palette is read
    // once, at construction.
    text.setAlphaF(0.6);
    dim.setColor(QPalette::WindowText, text);
    countLabel_->setPalette(dim);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // Equal stretches above and below keep the two labels together in the middle.
    layout->addStretch();
    layout->addWidget(nameLabel_);
    layout->addWidget(countLabel_);
    layout->addStretch();
}

QString HashtagPreview::nameText() const { return nameLabel_->text(); }
QString HashtagPreview::countText() const { return countLabel_->text(); }

// Both labels are rewritten on each call, since nothing is fetched here. Under a US English
// locale, a tag "sea" with 1234 posts reads "#sea" and "1,234 posts".
void HashtagPreview::updateView() {
    const auto tag = std::dynamic_pointer_cast<Hashtag>(source());
    if (!tag) {
        nameLabel_->clear();
        countLabel_->clear();
        return;
    }
    nameLabel_->setText(QStringLiteral("#") + tag->name());
    // The current locale's grouping, for every count (0 and 1 too).
    countLabel_->setText(QLocale().toString(tag->mediaCount()) + QStringLiteral(" posts"));
}
