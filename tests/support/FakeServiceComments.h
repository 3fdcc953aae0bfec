#pragma once
// What the fake's comments page carries beyond the list of comments: the links, buttons and
// requests of the service's mobile comments page that the application's web tab has to handle.

#include "FakeService.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The page's part below the comments: a stylable header, per author (and for the post's owner) a
// profile link and two follow buttons (one by fetch, one by XMLHttpRequest), a hashtag and a place
// link, a profile link in capitals, a link to another page of the web host, links whose own script
// asks for their address as the mobile site's router does, and an image and a script aimed at the
// outside hosts. `usernameOf` maps a user id to its name; `base` is the fake's own address.
std::string fakeCommentsPageExtras(const FakePost& post, const std::string& ownerName,
                                   const std::vector<FakeComment>& comments,
                                   const std::function<std::string(const std::string&)>& usernameOf,
                                   const std::string& base);

} // namespace testing_support
