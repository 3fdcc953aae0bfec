#include "support/EventLoop.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

using testing_support::runUntil;

// Web views work on this machine as the window's tests use them: offscreen, without a GPU, as root.
TEST(WebEngineEnvironment, AnOffTheRecordPageLoadsAndAnswersScript) {
    QWebEngineProfile profile; // no storage name: off the record
    auto* page = new QWebEnginePage(&profile);
    QWebEngineView view;
    view.setPage(page);
    view.resize(400, 300);
    view.show();
    bool loaded = false, ok = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool success) { loaded = true; ok = success; });
    page->setHtml("<html><body><p id='p'>hello</p></body></html>");
    ASSERT_TRUE(runUntil([&] { return loaded; }, std::chrono::seconds(60)));
    EXPECT_TRUE(ok);
    QVariant answer;
    page->runJavaScript("document.getElementById('p').textContent", [&](const QVariant& v) { answer = v; });
    ASSERT_TRUE(runUntil([&] { return answer.isValid(); }, std::chrono::seconds(30)));
    EXPECT_EQ(answer.toString(), "hello");
    view.setPage(nullptr);
    delete page; // pages go before their profile
}
