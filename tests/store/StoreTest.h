#pragma once

#include "TestRecords.h"

#include "platform/DispatchQueue.h"
#include "store/Database.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace storetest {

// A fresh file of the test classes per test, opened on the main thread, with a queue of its own for
// work in the background.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = configuration(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QString error;
        db = store::Database::open(config, &error);
        ASSERT_TRUE(db) << error.toStdString();
    }
    void write(const std::function<void()>& block) {
        QString error;
        ASSERT_TRUE(db->write(block, &error)) << error.toStdString();
    }
    // Runs on the background queue with that queue's own handle.
    void inBackground(const std::function<void(store::Database&)>& block) {
        queue.sync([&] {
            auto bg = store::Database::open(config);
            ASSERT_TRUE(bg);
            ASSERT_NE(bg, db);
            block(*bg);
        });
    }

    store::Configuration config;
    std::shared_ptr<store::Database> db;
    platform::DispatchQueue queue{"store.tests.background"};
};

} // namespace storetest
