// Blocking requests against a real HTTPS server on loopback: trust, the exact
// requests sent, redirects, cookies, connection reuse, the idle time-out and
// proxies from the environment.
#include "Network/HttpClient.h"
#include "Network/OVNewAPI.h"

#include "TestHttpsServer.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace orvex {
namespace {

using test::kFiles;
using test::kGateway;
using test::TestHttpsServer;
using ::testing::HasSubstr;

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    server.server().set_keep_alive_max_count(100);
    auto echo = [this](const httplib::Request& request, httplib::Response& response) {
      server.record(request);
      response.set_content("echo " + request.method + " " + request.body, "text/plain");
    };
    server.server().Get("/echo", echo);
    server.server().Post("/echo", echo);
    server.server().Delete(R"(/api/shares/.*)", echo);
  }

  TestHttpsServer server;
};

TEST_F(HttpClientTest, TheServerIsTrustedOnlyWithTheCAFile) {
  server.start();
  HttpClient untrusting(server.clientOptions(false));
  auto refused = untrusting.send(get(std::string(kGateway) + "/echo"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Tls) << refused.error().message;

  HttpClient client(server.clientOptions());
  auto answered = client.send(get(std::string(kGateway) + "/echo"));
  ASSERT_TRUE(answered.ok()) << answered.error().message;
  EXPECT_EQ(answered.response().status, 200);
  EXPECT_EQ(answered.response().body, "echo GET ");
  EXPECT_EQ(answered.response().headers.get("content-type"), "text/plain");
  // The certificate also names 127.0.0.1, reached without any connect-to entry.
  auto direct = client.send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/echo"));
  EXPECT_TRUE(direct.ok() && direct.response().status == 200);
}

TEST_F(HttpClientTest, SendsExactlyTheRequestAsBuilt) {
  server.start();
  HttpClient client(server.clientOptions());
  OVNewAPI api{Deployment{}};
  ManagedShare share;
  share.ShareId = "share-1";
  share.GateWayUrl = "orvex.example";
  OVNewAPIJournalEvent event;
  event.ClientJournalEventType = static_cast<std::int32_t>(ClientJournalEventType::Delete);
  event.OvVirtualFile = OVVirtualFile{};
  event.OvVirtualFile->InternalName = "node-7";
  auto remove = api.newApiUploadRequestForEvent(event, share);
  ASSERT_TRUE(remove);
  remove->headers.set("Authorization", "Bearer token-1");
  ASSERT_TRUE(client.send(*remove).ok());

  HttpRequest plain = get(std::string(kGateway) + "/echo?a=1&b=-1");
  ASSERT_TRUE(client.send(plain).ok());

  HttpRequest form;
  form.method = "POST";
  form.url = std::string(kGateway) + "/echo";
  form.basicAuth = HttpBasicAuth{"orvex.macclient", "s3cret"};
  form.setFormBody({{"grant_type", "refresh_token"}, {"refresh_token", "r/1"}});
  ASSERT_TRUE(client.send(form).ok());

  HttpRequest emptyPost = get(std::string(kGateway) + "/echo");
  emptyPost.method = "POST";
  ASSERT_TRUE(client.send(emptyPost).ok());

  auto seen = server.received();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/api/shares/share-1/files/node-7");
  EXPECT_EQ(seen[0].body, event.toJSONText());
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(seen[0].headers.count("Expect"), 0u);

  EXPECT_EQ(seen[1].target, "/echo?a=1&b=-1");
  EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u) << "no body, no Content-Type";
  EXPECT_EQ(seen[1].headers.count("Content-Length"), 0u);
  EXPECT_EQ(seen[1].body, "");

  EXPECT_EQ(seen[2].body, "grant_type=refresh_token&refresh_token=r%2F1");
  EXPECT_EQ(seen[2].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[2].header("Authorization"), "Basic b3J2ZXgubWFjY2xpZW50OnMzY3JldA==");

  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].header("Content-Length"), "0");
  EXPECT_EQ(seen[3].headers.count("Content-Type"), 0u) << "curl's form type must not be added";
}

TEST_F(HttpClientTest, RedirectsAreTheAnswerUnlessFollowed) {
  server.server().Get(
      "/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/echo", 302); });
  server.start();
  HttpClient client(server.clientOptions());
  auto answer = client.send(get(std::string(kGateway) + "/moved"));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.response().status, 302);
  EXPECT_EQ(answer.response().headers.get("Location"), "/echo");

  HttpRequest follow = get(std::string(kGateway) + "/moved");
  follow.followRedirects = true;
  auto followed = client.send(follow);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed.response().status, 200);
  EXPECT_EQ(followed.response().url, std::string(kGateway) + "/echo");
  EXPECT_FALSE(followed.response().headers.contains("Location")) << "only the final response's headers";
}

TEST_F(HttpClientTest, CookiesGoBackToTheHostThatSetThem) {
  server.server().Get("/login", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", ".ASPXAUTH=0A1B2C; path=/; HttpOnly");
    response.set_content("ok", "text/plain");
  });
  server.start();
  HttpClient client(server.clientOptions());
  ASSERT_TRUE(client.send(get(std::string(kGateway) + "/login")).ok());
  EXPECT_EQ(client.cookieValue("gateway.orvex.example", ".ASPXAUTH"), "0A1B2C");
  EXPECT_EQ(client.cookieValue("files.orvex.example", ".ASPXAUTH"), std::nullopt);
  EXPECT_EQ(client.cookieValue("gateway.orvex.example", "other"), std::nullopt);

  // One placed by hand, as the real-time channel does with the profile's cookie.
  EXPECT_TRUE(client.setCookie(HttpCookie{"session", "s-9", "files.orvex.example"}));
  EXPECT_FALSE(client.setCookie(HttpCookie{"session", "bad\nvalue", "files.orvex.example"}));

  ASSERT_TRUE(client.send(get(std::string(kGateway) + "/echo")).ok());
  ASSERT_TRUE(client.send(get(std::string(kFiles) + "/echo")).ok());
  auto seen = server.received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Cookie"), ".ASPXAUTH=0A1B2C");
  EXPECT_EQ(seen[1].header("Cookie"), "session=s-9");
}

TEST_F(HttpClientTest, ConnectionsAreReusedAcrossRequests) {
  server.start();
  HttpClient client(server.clientOptions());
  auto first = client.send(get(std::string(kGateway) + "/echo"));
  auto second = client.send(get(std::string(kGateway) + "/echo"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.response().newConnections, 1);
  EXPECT_EQ(second.response().newConnections, 0);
  // Another host name is another connection, even to the same address.
  auto other = client.send(get(std::string(kFiles) + "/echo"));
  EXPECT_EQ(other.response().newConnections, 1);
}

TEST_F(HttpClientTest, AStalledReplyTimesOut) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.server().Get("/stall", [released](const httplib::Request&, httplib::Response& response) {
    released.wait();
    response.set_content("late", "text/plain");
  });
  server.start();
  HttpClient client(server.clientOptions());
  HttpRequest request = get(std::string(kGateway) + "/stall");
  request.timeout = std::chrono::seconds(1);
  auto answer = client.send(request);
  release.set_value();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, HttpError::Kind::Timeout);
}

TEST_F(HttpClientTest, BadRequestsAndSchemesAreRefused) {
  server.start();
  HttpClient client(server.clientOptions());
  HttpRequest smuggled = get(std::string(kGateway) + "/echo");
  smuggled.headers.set("Authorization", "Bearer a\r\nX-Admin: 1");
  auto refused = client.send(smuggled);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::InvalidRequest);

  auto local = client.send(get("file:///etc/passwd"));
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error().code, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_TRUE(server.received().empty());
}

// Sets environment variables for one test and restores them. Only the test
// thread and the client's network thread (created after it) read them.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name); // NOLINT(concurrency-mt-unsafe)
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value, 1); // NOLINT(concurrency-mt-unsafe)
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1); // NOLINT(concurrency-mt-unsafe)
      else
        unsetenv(name.c_str()); // NOLINT(concurrency-mt-unsafe)
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HttpClientTest, ProxiesComeFromTheEnvironmentExceptForLoopbackAndConnectToHosts) {
  server.start();
  ScopedEnvironment env;
  env.set("https_proxy", "http://127.0.0.1:1"); // nothing listens there
  env.set("no_proxy", "");
  env.set("NO_PROXY", "");
  {
    HttpClient client(HttpClientOptions::forDeployment(server.deployment(), XdgEnvironment::process()));
    auto viaConnectTo = client.send(get(std::string(kGateway) + "/echo"));
    EXPECT_TRUE(viaConnectTo.ok()) << viaConnectTo.error().message;
    auto loopback = client.send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/echo"));
    EXPECT_TRUE(loopback.ok()) << loopback.error().message;
    auto elsewhere = client.send(get("https://elsewhere.example/"));
    ASSERT_FALSE(elsewhere.ok());
    EXPECT_EQ(elsewhere.error().code, CURLE_COULDNT_CONNECT) << "went to the proxy: " << elsewhere.error().message;
    EXPECT_THAT(elsewhere.error().message, HasSubstr("127.0.0.1 port 1"));
  }
}

} // namespace
} // namespace orvex
