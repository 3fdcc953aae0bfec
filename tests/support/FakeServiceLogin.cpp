// The fake's sign-in pages: "/accounts/login/" (GET hands out the CSRF token; POST of a known name
// and its password completes the session and redirects to "/", or, for a user who needs a
// challenge, goes to "/challenge/" whose Continue form completes it) and their test switches. The
// pages are taller than any window, so that scrolling can be seen.
#include "FakeService.h"
#include "FakeServiceText.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <random>

namespace testing_support {

using fake_service::htmlEscape;
using fake_service::randomToken;

namespace {

// Session cookies last a year, as the service's do.
constexpr const char* kSessionCookieAttributes = "; Max-Age=31536000; Path=/; SameSite=Lax";

// A page taller than the window: the form at the top, a long column under it.
std::string tallPage(const std::string& title, const std::string& body) {
    // Only the title is escaped here. The body goes in as markup, so a caller must escape any
    // outside text it puts there, as serveLogin does with the link.
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
           "</title><style>body{font-family:sans-serif;margin:24px}input,button{display:block;margin:8px 0;"
           "padding:6px;width:260px}.error{color:#b00}.filler{height:3000px;background:linear-gradient(#fff,#ddd)}"
           "</style></head><body>" + body + "<div class=\"filler\"></div><p id=\"bottom\">End</p></body></html>";
}

void answerPage(httplib::Response& res, const std::string& page) {
    res.status = 200;
    res.set_content(page, "text/html; charset=utf-8");
}

// Registers the session with the service before the redirect goes out, so the browser's next
// request already finds it. Both cookies are needed: describe() accepts a session only when
// ds_user_id names the same user as sessionid does. set_header adds a header rather than replacing
// one, so both Set-Cookie lines are sent, next to a csrftoken one set earlier. The caller stores
// the returned session as the last one.
FakeSession completeSession(FakeService& service, httplib::Response& res, const std::string& userId, const std::string& csrf) {
    const FakeSession session{randomToken(40), userId, csrf};
    service.addSession(session);
    res.set_header("Set-Cookie", "sessionid=" + session.sessionId + kSessionCookieAttributes + "; HttpOnly");
    res.set_header("Set-Cookie", "ds_user_id=" + session.userId + kSessionCookieAttributes);
    res.status = 302;
    res.set_header("Location", "/");
    res.set_content("", "text/html");
    return session;
}

} // namespace

// State shared by the requests being answered and the test switches; the mutex guards all the
// fields below it.
struct FakeService::LoginPages {
    std::mutex mutex;
    std::string link;
    std::map<std::string, std::string> challenges;  // csrftoken -> user id, between the two forms
    // Empty until a sign-in completes; each later one replaces it.
    std::optional<FakeSession> lastSession;
};

// The struct is complete only in this file, so it has to be created here.
std::shared_ptr<FakeService::LoginPages> FakeService::makeLoginPages() { return std::make_shared<LoginPages>(); }

// Takes effect the next time the sign-in form is drawn; an empty url leaves the link out.
void FakeService::setLoginPageLink(const std::string& url) {
    std::lock_guard lock(login_->mutex);
    login_->link = url;
}

std::optional<FakeSession> FakeService::lastLoginSession() const {
    std::lock_guard lock(login_->mutex);
    return login_->lastSession;
}

// Answers both routes: "challenge" shows or completes the Continue form, and any other route is
// treated as the sign-in form. The CSRF cookie ties the two forms together, since no session
// exists between them.
void FakeService::serveLogin(const FakeRequest& r, httplib::Response& res) {
    std::string csrf = r.cookie("csrftoken");
    // A token the client already has is kept, because it is the key under which a pending
    // challenge is found again.
    if (csrf.empty()) {
        csrf = randomToken(32);
        res.set_header("Set-Cookie", "csrftoken=" + csrf + "; Max-Age=31449600; Path=/; SameSite=Lax");
    }
    if (r.route == "challenge") {
        if (r.method == "POST") {
            std::string userId;
            {
                // The entry is removed as it is read, so a pending challenge completes once. The
                // lock ends with this block because the mutex is taken again below and is not
                // recursive.
                std::lock_guard lock(login_->mutex);
                const auto it = login_->challenges.find(csrf);
                if (it != login_->challenges.end()) {
                    userId = it->second;
                    login_->challenges.erase(it);
                }
            }
            // With no challenge pending for this token, control falls through and the Continue
            // page is shown again.
            if (!userId.empty()) {
                const FakeSession session = completeSession(*this, res, userId, csrf);
                std::lock_guard lock(login_->mutex);
                login_->lastSession = session;
                return;
            }
        }
        return answerPage(res, tallPage("Confirm it's you", "<h1>Confirm it's you</h1>"
                                                           "<form method=\"post\" action=\"/challenge/\">"
                                                           "<button id=\"continue\" type=\"submit\">Continue</button></form>"));
    }
    std::string error;
    if (r.method == "POST") {
        const auto name = r.form.find("username");
        const auto password = r.form.find("password");
        // A missing field, an unknown name and a wrong password all lead to the same error text,
        // shown above the form again with status 200.
        const std::optional<FakeUser> user = name == r.form.end() ? std::nullopt : userByName(name->second);
        if (user && password != r.form.end() && password->second == user->password) {
            if (!user->needsChallenge) {
                const FakeSession session = completeSession(*this, res, user->id, csrf);
                std::lock_guard lock(login_->mutex);
                login_->lastSession = session;
                return;
            }
            {
                std::lock_guard lock(login_->mutex);
                // No session cookie is sent yet; the user id waits here until the Continue form is
                // posted with the same token. Signing in again with that token replaces the
                // waiting user.
                login_->challenges[csrf] = user->id;
            }
            res.status = 302;
            res.set_header("Location", "/challenge/");
            res.set_content("", "text/html");
            return;
        }
        error = "<p id=\"error\" class=\"error\">Sorry, your password was incorrect.</p>";
    }
    std::string links;
    {
        std::lock_guard lock(login_->mutex);
        // The lock covers reading the link, which a test may change while a page is being served.
        if (!login_->link.empty())
            links += "<p><a id=\"elsewhere\" href=\"" + htmlEscape(login_->link) + "\">Elsewhere</a></p>";
    }
    links += "<p><a id=\"blank\" href=\"/\" target=\"_blank\">Open in a new window</a></p>";
    answerPage(res, tallPage("Login", "<h1>Log in</h1>" + error +
                                          "<form method=\"post\" action=\"/accounts/login/\">"
                                          "<input name=\"username\" placeholder=\"Username\" autofocus>"
                                          "<input name=\"password\" type=\"password\" placeholder=\"Password\">"
                                          "<button type=\"submit\">Log in</button></form>" + links));
}

} // namespace testing_support
