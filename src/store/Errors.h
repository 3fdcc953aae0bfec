#pragma once

#include <QString>

#include <stdexcept>

namespace store {

// Every failure the store reports by exception derives from StoreError; write() turns a thrown
// StoreError (or any std::exception) into a rolled-back transaction and an error text.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A property of a record whose row was deleted (or whose handle went away) was read or written.
class InvalidatedError : public StoreError {
public:
    using StoreError::StoreError;
};

// A stored record or list was changed outside a write transaction, or a write was refused.
class WriteError : public StoreError {
public:
    using StoreError::StoreError;
};

// A stored record, list or result was touched from another thread than its handle's.
class WrongThreadError : public StoreError {
public:
    using StoreError::StoreError;
};

} // namespace store
