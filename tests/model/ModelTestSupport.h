#pragma once

#include "model/DatabaseConfiguration.h"

#include "platform/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace model_tests {

// A JSON fixture from tests/model/fixtures.
inline platform::Json fixture(const QString& name) {
    // The build names the folder: a compiler cache may turn this header's own path relative.
    const QString path = QStringLiteral(VISTREL_TESTS_DIR "/model/fixtures/") + name;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("missing fixture " + path).toStdString());
    auto value = JSON::parse(file.readAll());
    if (!value)
        throw std::runtime_error(("fixture is no JSON: " + path).toStdString());
    return *value;
}

inline platform::Json json(const char* text) {
    auto value = JSON::parse(text);
    if (!value)
        throw std::runtime_error(std::string("inline JSON does not parse: ") + text);
    return *value;
}

// Tests that need the application's database: the default configuration in this process's own
// temporary data folder, and the main thread's handle.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        db = DatabaseConfiguration::openDefault(&error);
        ASSERT_TRUE(db) << error.toStdString();
    }
    std::shared_ptr<store::Database> db;
};

} // namespace model_tests
