#pragma once

// The fake service's text and HTTP helpers: parsing a request's text, encoding, and the answers'
// shapes common to every endpoint.
#include "FakeService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support::fake_service {

using json = nlohmann::json;

inline constexpr int kDefaultPageSize = 12;
inline constexpr int kMaxPageSize = 50;
inline constexpr size_t kImageCacheLimit = 400;
std::string lower(std::string text);
std::string trim(const std::string& text);
bool startsWith(const std::string& text, const std::string& prefix);
int hexValue(char c);
std::string percentDecode(const std::string& text, bool plusIsSpace);
std::map<std::string, std::string> parseParams(const std::string& text);
std::vector<std::string> splitSegments(const std::string& rawPath);

// Ids are numbers on the mobile API host; keep text that is no number as text.
json idValue(const std::string& id);
std::string base64Url(const std::string& bytes);
std::optional<std::string> unbase64Url(const std::string& text);
std::string randomToken(size_t length);
const char* typenameOf(FakeMediaKind kind);
std::string htmlEscape(const std::string& text);
std::string htmlPage(const std::string& title, const std::string& body);

extern const std::string kNotFoundPage;
void answerJson(httplib::Response& res, int status, const json& body);
void answerFail(httplib::Response& res, int status, const std::string& message);
void answerHtml(httplib::Response& res, int status, const std::string& page);


} // namespace testing_support::fake_service
