#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Comment;
class Like;
class MediaSource;

// The CSV files of a source's posts and of a post's likes and comments. Each is UTF-8 without a
// byte-order mark: a header line, then one line per item, every line ending with a line feed,
// fields separated by commas. Captions, names, comment texts and dates are always quoted; any
// other field is written as it is unless it holds a comma, a double quote or a line break, in
// which case it is quoted too, so no value can add fields or lines. Inside quotes a double quote
// is written twice. Dates are in the user's locale's medium date and time styles and time zone.
//
// The file is built in memory on the global queue and written in one atomic step: afterwards it
// is either complete or not there (a file it replaces stays as it was when the write fails).

// Runs on the main thread: none when the file was written, else why not.
using CsvCompletion = std::function<void(const std::optional<QString>& error)>;

// Main thread, with a main-thread source: the posts of the stored source, in list order, read
// through the global queue's own handle. A source without a key or no longer stored, or a database
// that does not open, writes no file and reports it.
void writeMediaCsv(const QString& filePath, const MediaSource& source, CsvCompletion completion = {});
// Main thread: the likes (a like without a user is left out) and the comments (a comment without
// an owner is left out) in list order. What the file needs is read before the call returns, so
// the lists may change afterwards.
void writeLikesCsv(const QString& filePath, const std::vector<std::shared_ptr<Like>>& likes,
                   CsvCompletion completion = {});
void writeCommentsCsv(const QString& filePath, const std::vector<std::shared_ptr<Comment>>& comments,
                      CsvCompletion completion = {});
