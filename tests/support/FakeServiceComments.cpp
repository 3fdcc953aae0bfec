/*
 * Builds the extra HTML of a post's comments page as one string, from the arguments alone and
 * without keeping state. It lists the post's owner and the commenters with links and follow
 * buttons, adds a few fixed links, then an image and a script from the other loopback hosts. The
 * inline script comes last and ties in through the markup: it picks its action by the class
 * "routed" and the data-follow and data-id attributes, so the two must change together.
 */
#include "FakeServiceComments.h"
#include "FakeServiceText.h"

#include <cctype>
#include <set>

namespace testing_support {

using fake_service::htmlEscape;
using fake_service::randomToken;

namespace {

// The cast matters because toupper is undefined for negative char values, which bytes above 127
// can be.
std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The page's own script: follow buttons post to the friendship endpoint as the mobile site does
// (CSRF token from the cookie, the AJAX header), and "routed" links ask for their address with
// fetch instead of navigating.
const char* const kPageScript = R"JS(
function vistrelCookie(name) {
  const m = document.cookie.match(new RegExp('(?:^|; )' + name + '=([^;]*)'));
  return m ? decodeURIComponent(m[1]) : '';
}
function vistrelFriendshipPath(id, action) { return '/web/friendships/' + id + '/' + action + '/'; }
function vistrelFollowByFetch(id, action) {
  return fetch(vistrelFriendshipPath(id, action), {method: 'POST', credentials: 'same-origin',
    headers: {'X-CSRFToken': vistrelCookie('csrftoken'), 'X-Instagram-AJAX': '1'}});
}
function vistrelFollowByXhr(id, action) {
  const x = new XMLHttpRequest();
  x.open('POST', vistrelFriendshipPath(id, action));
  x.setRequestHeader('X-CSRFToken', vistrelCookie('csrftoken'));
  x.setRequestHeader('X-Instagram-AJAX', '1');
  x.send();
}
document.addEventListener('click', function (event) {
  const button = event.target.closest('button[data-follow]');
  if (button) {
    if (button.dataset.follow === 'fetch') vistrelFollowByFetch(button.dataset.id, 'follow');
    else vistrelFollowByXhr(button.dataset.id, 'follow');
    return;
  }
  const routed = event.target.closest('a.routed');
  if (routed) {
    event.preventDefault();
    fetch(routed.href + '?__a=1', {credentials: 'same-origin'});
  }
});
)JS";

} // namespace

std::string fakeCommentsPageExtras(const FakePost& post, const std::string& ownerName,
                                   const std::vector<FakeComment>& comments,
                                   const std::function<std::string(const std::string&)>& usernameOf,
                                   const std::string& base) {
    const std::string port = base.substr(base.rfind(':') + 1);
    const std::string hashtag = post.hashtags.empty() ? "sunset" : post.hashtags.front();
    const std::string placeId = post.locationId.empty() ? "213050058" : post.locationId;

    std::string html = "<h2 id=\"comments-header\" class=\"comments-header\">Comments</h2><ul id=\"authors\">";
    // The owner comes first and is already marked as seen, so comments by users 2, 1, 2 on a post
    // of user 1 list 1, 2.
    std::vector<std::pair<std::string, std::string>> people{{post.ownerId, ownerName}};
    std::set<std::string> seen{post.ownerId};
    for (const auto& c : comments)
        if (seen.insert(c.ownerId).second)
            people.emplace_back(c.ownerId, usernameOf(c.ownerId));
    for (const auto& [id, name] : people) {
        const std::string n = htmlEscape(name), i = htmlEscape(id);
        // The plain link navigates, while the script turns a click on the routed one into a fetch.
        // The two buttons send the same follow request, one by fetch and one by XMLHttpRequest.
        html += "<li data-id=\"" + i + "\"><a class=\"profile\" href=\"/" + n + "/\">" + n + "</a> " +
                "<a class=\"routed profile-routed\" href=\"/" + n + "/\">@" + n + "</a> " +
                "<button data-follow=\"fetch\" data-id=\"" + i + "\">Follow</button> " +
                "<button data-follow=\"xhr\" data-id=\"" + i + "\">Follow</button></li>";
    }
    html += "</ul><p id=\"links\">";
    html += "<a id=\"hashtag-link\" class=\"routed\" href=\"/explore/tags/" + htmlEscape(hashtag) + "/\">#" +
            htmlEscape(hashtag) + "</a> ";
    html += "<a id=\"place-link\" class=\"routed\" href=\"/explore/locations/" + htmlEscape(placeId) + "/place/\">Place</a> ";
    // For an owner "ann" this asks for "/ANN/", which differs from the profile link only in case.
    html += "<a id=\"capitals-link\" class=\"routed\" href=\"/" + htmlEscape(upper(ownerName)) + "/\">" +
            htmlEscape(upper(ownerName)) + "</a> ";
    html += "<a id=\"other-page-link\" href=\"/about/us/\">About</a>";
    html += "</p>";
    // The browser requests this while loading the page, without a click. The port is needed
    // because the host name leads to this same server.
    html += "<img id=\"login-provider-pixel\" alt=\"\" width=\"1\" height=\"1\" src=\"http://" +
            std::string(kFakeLoginProviderHost) + ":" + port + "/tr/?id=comments\">";
    html += "<script src=\"http://" + std::string(kFakeGraphHost) + ":" + port + "/logging/events.js\"></script>";
    // Goes in unescaped, since browsers do not decode entities inside a script element; escaped
    // quotes would break the code.
    html += "<script>" + std::string(kPageScript) + "</script>";
    return html;
}

} // namespace testing_support
