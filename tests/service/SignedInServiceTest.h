#pragma once
// Tests of the service's social endpoints: the fake service with its generated data set, the
// viewer signed in through the cookie storage (as the sign-in page leaves it), and the
// application's database in this process's temporary data folder.
#include "service/InstagramClient.h"

#include "model/DatabaseConfiguration.h"
#include "platform/CookieStorage.h"
#include "platform/ServiceHosts.h"

#include "support/FakeDataSet.h"
#include "support/FakeService.h"
#include "support/SignedInSession.h"

#include <QNetworkCookie>

#include <gtest/gtest.h>

#include <memory>

namespace service_tests {

class SignedInServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.exportUrlsToEnvironment();
        testing_support::FakeDataSet::populate(fake);
        session = fake.signIn(testing_support::FakeDataSet::viewerId);
        testing_support::storeSessionCookies(session);
        ASSERT_TRUE(InstagramClient::isLoggedIn());
        QString error;
        db = DatabaseConfiguration::openDefault(&error);
        ASSERT_TRUE(db) << error.toStdString();
    }

    static QNetworkCookie cookie(const char* name, const std::string& value) {
        return testing_support::sessionCookie(name, value);
    }

    testing_support::FakeService fake;
    testing_support::FakeSession session;
    std::shared_ptr<store::Database> db;
};

} // namespace service_tests
