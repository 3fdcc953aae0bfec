#pragma once
// The application launched in the test process against a fake service with the generated data
// set: what most shell tests start from.
#include "support/FakeDataSet.h"
#include "support/FakeService.h"
#include "support/UiTestSupport.h"

#include "shell/ApplicationDelegate.h"
#include "shell/SplitViewController.h"

#include <gtest/gtest.h>

#include <memory>

namespace shell_tests {

class LaunchedApplication : public ::testing::Test {
protected:
    void SetUp() override {
        fake.exportUrlsToEnvironment();
        testing_support::FakeDataSet::populate(fake);
        SplitViewController::setAnimationDuration(std::chrono::milliseconds(0));
    }
    // Launches; call after the settings a test wants are stored.
    void launch() {
        app = std::make_unique<testing_support::InProcessApplication>();
        ASSERT_TRUE(app->launch());
    }
    ApplicationDelegate& delegate() { return app->delegate(); }

    testing_support::FakeService fake;
    std::unique_ptr<testing_support::InProcessApplication> app;
};

} // namespace shell_tests
