#pragma once

#include "MediaReaction.h"

#include "platform/JsonMap.h"

#include <QDateTime>
#include <QString>

#include <memory>

class User;

// One comment of a post.
class Comment : public MediaReaction {
public:
    static const platform::jsonmap::Mapping<Comment>& jsonMapping();

    QString id() const { return id_; }
    void setId(const QString& v) { id_ = v; }
    // When the comment was written; the moment the record was made until an answer says otherwise.
    QDateTime date() const { return date_; }
    void setDate(const QDateTime& v) { date_ = v; }
    std::shared_ptr<User> owner() const { return owner_; }
    void setOwner(std::shared_ptr<User> v) { owner_ = std::move(v); }
    QString text() const { return text_; }
    void setText(const QString& v) { text_ = v; }

private:
    QString id_;
    QDateTime date_ = QDateTime::currentDateTimeUtc();
    std::shared_ptr<User> owner_;
    QString text_;
};
