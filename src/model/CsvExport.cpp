/*
 * Exports a source's posts, or lists of likes or comments, as CSV files. Likes and comments are
 * copied into plain rows on the calling thread; for a source just the key and kind cross over, and
 * its posts are read from a database opened inside the background job. Each job builds the whole
 * text in memory, hands it to writeAtomically() and passes the outcome to report(), which answers
 * on the main queue with no value for success or an error text.
 */
#include "CsvExport.h"

#include "Comment.h"
#include "DateFormatting.h"
#include "Like.h"
#include "Media.h"
#include "MediaSource.h"
#include "SourceKind.h"
#include "User.h"

#include "platform/DispatchQueue.h"
#include "platform/Json.h"
#include "store/Database.h"
#include "store/RecordHelpers.h"

#include <QSaveFile>
#include <QStringList>

#include <initializer_list>

using platform::DispatchQueue;

namespace {

// Inner quotes are doubled, so say "hi" becomes "say ""hi""".
QString quoted(QString value) {
    value.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// A field written as it is, unless it would split the line or the record.
QString plain(const QString& value) {
    for (const QChar c : value)
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return quoted(value);
    return value;
}

QString number(qint64 value) { return QString::number(value); }

// Joins the fields as they come, so callers must have passed texts through plain() or quoted()
// first.
void appendLine(QString& text, std::initializer_list<QString> fields) {
    bool first = true;
    for (const QString& field : fields) {
        if (!first)
            text += QLatin1Char(',');
        text += field;
        first = false;
    }
    text += QLatin1Char('\n');
}

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failed export leaves
// an earlier file at that path as it was.
std::optional<QString> writeAtomically(const QString& filePath, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QSaveFile file(filePath);
    auto failure = [&] {
        return QStringLiteral("The file \u201C%1\u201D could not be written: %2").arg(filePath, file.errorString());
    };
    if (!file.open(QIODevice::WriteOnly))
        return failure();
    if (file.write(bytes) != bytes.size()) {
        // The message is taken before cancelWriting(), which replaces the error string with its
        // own.
        const QString error = failure();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return failure();
    return std::nullopt;
}

// The completion is queued even for errors found at once, so it does not run inside the export
// call itself.
void report(const CsvCompletion& completion, std::optional<QString> error) {
    if (!completion)
        return;
    DispatchQueue::main().async([completion, error = std::move(error)] { completion(error); });
}

QString kindName(const Media& post) { return mediaTypeText(post.effectiveType()); }

// Reads the name from the owner JSON kept with the post. Empty or unreadable JSON, or a username
// that is missing or not a string, gives an empty field, and the post is still exported.
QString ownerUsername(const Media& post) {
    const QString json = post.ownerJSON();
    if (json.isEmpty())
        return {};
    const auto owner = JSON::parseDictionary(json);
    if (!owner)
        return {};
    const auto it = owner->find("username");
    if (it == owner->end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// The heading and the rows are built separately and must keep the same order: 11 columns, or 13
// with the two owner columns after the file name.
QString mediaCsvText(const MediaSource& source, bool withOwner) {
    const MediumDateFormatter dates;
    QString text = QStringLiteral("Filename,");
    if (withOwner)
        text += QStringLiteral("User ID,Username,");
    text += QStringLiteral("Caption,Date,URL,Kind,Width,Height,Views,Likes,Comments,ID\n");
    for (const auto& post : source.media()) {
        const auto url = post->postUrl();
        QStringList fields;
        fields << plain(post->id() + QLatin1Char('.') + post->fileExtension());
        if (withOwner)
            fields << plain(post->ownerId()) << plain(ownerUsername(*post));
        // Views stay empty for a post that is not a video, which keeps them apart from a video
        // with 0 views.
        fields << quoted(post->caption()) << quoted(dates.format(post->date()))
               << plain(url ? url->toString(QUrl::FullyEncoded) : QString()) << kindName(*post)
               << number(post->width()) << number(post->height())
               << (post->isVideo() ? number(post->videoViews()) : QString()) << number(post->likesCount())
               << number(post->commentsCount()) << plain(post->id());
        text += fields.join(QLatin1Char(','));
        text += QLatin1Char('\n');
    }
    return text;
}

// What a line of the likes or comments file needs, read on the calling thread: the records may be
// stored ones of that thread (a caption comment's owner), which no other queue may touch.
struct PersonFields {
    QString id;
    QString username;
    QString name;
    QString avatarUrl;
};

PersonFields personFields(const User& user) { return {user.id(), user.username(), user.name(), user.avatarUrl()}; }

struct CommentFields {
    QString id;
    PersonFields owner;
    QString text;
    QDateTime date;
};

} // namespace

void writeMediaCsv(const QString& filePath, const MediaSource& source, CsvCompletion completion) {
    const auto key = store::primaryKeyValue(source);
    if (!key) {
        report(completion, QStringLiteral("The source has no key to export it by."));
        return;
    }
    // The job keeps this pointer, so the kind object must outlive it. Its address also tells below
    // whether the source is a user, whose file goes without the owner columns.
    const SourceKind* kind = &source.kind();
    DispatchQueue::global().async([filePath, key = *key, kind, completion = std::move(completion)] {
        QString openError;
        auto db = store::Database::open(&openError);
        if (!db) {
            report(completion, QStringLiteral("The database could not be opened: ") + openError);
            return;
        }
        // The source may have been deleted between the call and this job, so the lookup can find
        // nothing.
        auto stored = kind->find(*db, key);
        if (!stored) {
            report(completion, QStringLiteral("The source is no longer stored."));
            return;
        }
        const QString text = mediaCsvText(*stored, kind != &User::sourceKind());
        // The text holds all that is needed, so the record is released before the file is written.
        stored.reset();
        report(completion, writeAtomically(filePath, text));
    });
}

void writeLikesCsv(const QString& filePath, const std::vector<std::shared_ptr<Like>>& likes,
                   CsvCompletion completion) {
    // Null likes and likes without a user are skipped, so the file can have fewer lines than the
    // list; an empty list gives just the heading.
    std::vector<PersonFields> rows;
    rows.reserve(likes.size());
    for (const auto& like : likes)
        if (like && like->user())
            rows.push_back(personFields(*like->user()));
    DispatchQueue::global().async([filePath, rows = std::move(rows), completion = std::move(completion)] {
        QString text = QStringLiteral("ID,Username,Name,Picture URL\n");
        for (const auto& row : rows)
            appendLine(text, {plain(row.id), plain(row.username), quoted(row.name), plain(row.avatarUrl)});
        report(completion, writeAtomically(filePath, text));
    });
}

void writeCommentsCsv(const QString& filePath, const std::vector<std::shared_ptr<Comment>>& comments,
                      CsvCompletion completion) {
    // A comment without an owner is left out: three comments, one of them ownerless, give the
    // heading and two lines.
    std::vector<CommentFields> rows;
    rows.reserve(comments.size());
    for (const auto& comment : comments)
        if (comment && comment->owner())
            rows.push_back({comment->id(), personFields(*comment->owner()), comment->text(), comment->date()});
    DispatchQueue::global().async([filePath, rows = std::move(rows), completion = std::move(completion)] {
        const MediumDateFormatter dates;
        QString text = QStringLiteral("ID,User ID,Username,Text,Date,Picture URL\n");
        // The comment's own id comes first and its author's id second. The free text and the date
        // are quoted in each line, the other fields only when they contain a comma, a quote or a
        // line break.
        for (const auto& row : rows)
            appendLine(text, {plain(row.id), plain(row.owner.id), plain(row.owner.username), quoted(row.text),
                              quoted(dates.format(row.date)), plain(row.owner.avatarUrl)});
        report(completion, writeAtomically(filePath, text));
    });
}
